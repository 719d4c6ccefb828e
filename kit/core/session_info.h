// SessionInfo: the kit's one session state. The record images of the door and
// configuration files, the kit settings and flags, each with its start value.
// Flags are bytes used as booleans, as the BBS's own records keep them.
#pragma once

#include <cstdint>

#include "comm/modem.h"
#include "comm/port.h"
#include "comm/timer.h"
#include "kit/core/session_records.h"
#include "platform/runtime/runtime.h"
#include "platform/short_string.h"

namespace kit {

struct SessionInfo {
  PceDoorRecord DoorRec;
  PceConfigRecord ConfigRec;
  ConferRecord ConferenceRec;

  uint8_t Node = 0;
  ShortString BbsDir{ShortString::Zeroed{}};
  ShortString StatusTitle{ShortString::Zeroed{}};
  bool DoorFileLoaded = false;
  bool ConfigFileLoaded = false;
  bool TimeLimitOn = true;
  bool AnsiEnabled = false;
  bool LocalMode = true;
  bool CarrierCheck = true;
  bool QuietMode = false;
  bool MonoScreen = false;
  bool LastKeyRemote = false;
  bool ReportRuntimeErrors = true;
  uint16_t InactivityTimeout = 180;
  uint16_t InactivityWarning = 120;
  uint16_t PortInSize = 5000;
  uint16_t PortOutSize = 5000;
  int16_t StartTimeLeft = 0;
  uint16_t StartHour = 0;
  uint16_t StartMinute = 0;
  comm::PortPtr SessionPort;
  comm::ModemPtr ModemPtr;
  bool UsingUart = false;
  uint8_t SavedTextAttr = 7;
  uint8_t SavedVideoMode = 3;
  platform::ExitProcedure PrevExitHandler = nullptr;
  comm::TickTimer InactivityTimer;
  bool InactivityWarned = false;
  bool TwoMinuteWarned = false;

  // Output translations (start value on).
  bool PipeCodesEnabled = true;
  bool MacrosEnabled = true;
  bool AtCodesEnabled = true;

  // Local screen written through the BIOS instead of video memory ("-D").
  bool NoDirectVideo = false;
  // "-C": carrier checking stays off, in remote mode too (the port start-up
  // would otherwise turn it on again).
  bool NoCarrierCheck = false;

  // Sysop console.
  bool SysopKeysOff = false;
  uint8_t StatusColor = 0;
  uint8_t StatusHighColor = 4;
  uint8_t StatusBackColor = 15;
  uint8_t StatusPage = 0;
  bool StatusBarOn = false;
  bool CaretToggle = false;
  bool DenseLines = false;
};

// Read several times for every character the door writes: a global made at
// compile time, so that no use tests whether it is made yet.
extern constinit SessionInfo sessionInfo;
inline SessionInfo& Session() { return sessionInfo; }
// Back to the start values (tests).
void ResetSession();

// Minutes left for this call: the door file's TimeLeft less the minutes
// since it was read. Carried across midnight only for a call that began in
// the hour before it.
int16_t MinutesLeft();

}  // namespace kit

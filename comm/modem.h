// The modem command layer over an open port: Hayes command texts built from a
// table behind the "AT" prefix, verbal and numeric result codes, the rate of
// a CONNECT message, the "+++" escape and the hang-up by dropping DTR.
//
// Responses end in PortResult() as a status: 0 OK, 9941 connect, 9942 ring,
// 9943 no carrier, 9944 no dial tone, 9945 busy, 9947 no answer, 9950 error,
// 9940 a response of no known form (reported as 19940 first). The failures
// are reported with 10000 added before the status is set.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "comm/port.h"
#include "platform/short_string.h"

namespace comm {

// Command flags.
constexpr uint8_t kCmdPrefix = 1;      // put the prefix "AT" in front
constexpr uint8_t kCmdEnd = 2;         // end with the command end character
constexpr uint8_t kCmdLongWait = 4;    // wait for the response with the long time-out

// Result types of the response and code tables.
constexpr uint8_t kTypeOk = 0, kTypeConnect = 1, kTypeRing = 2, kTypeNoCarrier = 3,
                  kTypeError = 4, kTypeNoDialTone = 6, kTypeBusy = 7, kTypeNoAnswer = 8,
                  kTypeVoice = 9, kTypeUnknown = 99;

// Statuses in PortResult().
constexpr uint16_t kModemOk = 0, kModemUnknown = 9940, kModemConnect = 9941, kModemRing = 9942,
                   kModemNoCarrier = 9943, kModemNoDialTone = 9944, kModemBusy = 9945,
                   kModemNoAnswer = 9947, kModemError = 9950;
constexpr uint16_t kResultBadResponse = 19940;

// Command codes of the command table.
constexpr uint8_t kCmdAnswer = 1, kCmdRepeat = 2, kCmdCarrier = 3, kCmdDial = 4, kCmdEcho = 5,
                  kCmdFactory = 6, kCmdHangup = 7, kCmdSpeaker = 8, kCmdOnline = 9,
                  kCmdQuiet = 10, kCmdRegister = 11, kCmdRegisterQuery = 12, kCmdPulse = 13,
                  kCmdVerbal = 14, kCmdExtended = 15, kCmdReset = 16, kCmdTone = 17,
                  kCmdDcdMode = 19, kCmdDtrMode = 20, kCmdEscape = 21;

constexpr int32_t kInterCharDelayMs = 10;
constexpr int32_t kDtrDropTicks = 8;
constexpr int32_t kEscapeGuardTicks = 27;

// The built-in tables as the data the modem record points at (see modem.cpp
// for their layout); their sizes are the room reserved for each.
constexpr std::size_t kCommandTableSize = 110;
constexpr std::size_t kResponseTableSize = 120;
constexpr std::size_t kCodeTableSize = 60;
extern const std::array<uint8_t, kCommandTableSize> HayesCommands;
extern const std::array<uint8_t, kResponseTableSize> HayesResponses;
extern const std::array<uint8_t, kCodeTableSize> HayesCodes;

struct ModemRec {
  const PortPtr* port = nullptr;  // the door's own port pointer; the modem does not own it
  platform::ShortString text;     // work buffer: the command being sent
  bool verbal = false;            // the last response was verbal
  bool responseWait = true;       // read a response after each command
  uint8_t verbalStart = 13;       // CR
  uint8_t lineFeed = 10;
  uint8_t rateTerminator = '/';
  uint16_t responseTimeout = 182;  // ticks: 10 seconds
  uint16_t longTimeout = 1092;     // 60 seconds, for answer and dial
  uint16_t preSendWait = 2;        // ticks before each command
  platform::ShortString prefix = "AT";  // at most 10
  uint8_t commandEnd = 13;
  uint16_t commandFlags = 0;
  platform::ShortString response;  // the last response, trimmed
  int16_t numericCode = -1;        // -1 while none was read
  platform::ShortString errorCorrectionText;  // at most 10; empty
  bool errorCorrected = false;
  std::span<const uint8_t> commandTable{HayesCommands};
  std::span<const uint8_t> responseTable{HayesResponses};
  std::span<const uint8_t> codeTable{HayesCodes};
  int32_t connectRate = 0;
};
using ModemPtr = std::unique_ptr<ModemRec>;

void ModemInit(ModemPtr& modem, const PortPtr& port);
void ModemDone(ModemPtr& modem);
// DropDTR: DTR low for 8 ticks and high again. Otherwise the "+++" escape
// and then the hang-up command with `arg`.
void ModemHangup(const ModemPtr& modem, int16_t arg, bool dropDtr);
// arg < 0: no number after the command.
void ModemCommand(const ModemPtr& modem, uint8_t code, int16_t arg);
void ModemResponse(const ModemPtr& modem, uint16_t ticks);

// Table look-ups (also for tests): the longest response text found in
// `response` (kTypeUnknown when none), and a numeric code's type and rate bits.
uint8_t ModemResponseType(const ModemRec& modem, std::string_view response);
uint8_t ModemCodeType(const ModemRec& modem, int16_t code, uint16_t& rateBits);
uint16_t ModemStatusOfType(uint8_t type);

}  // namespace comm

#include "kit/input/key_input.h"

#include <algorithm>

#include "comm/port.h"
#include "comm/timer.h"
#include "kit/core/session_info.h"
#include "kit/core/text_helpers.h"
#include "kit/session/termination.h"
#include "kit/term/output_channel.h"
#include "kit/term/screen_file.h"
#include "platform/console/crt.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"
#include "platform/tick_path.h"

namespace kit {
namespace {

// How the BIOS scan code of an extended key becomes one byte: the keys with a
// place above 128 get it (F1 59 -> 187, Up 72 -> 200), Alt+F-key and Ctrl
// codes 128..140 move up by 6 (F11 133 -> 139), every other scan code stands
// for itself.
struct ScanRange {
  uint8_t first, last;
  uint8_t add;
};
constexpr ScanRange kScanCodeTable[] = {
    // first last  add
    {   15,  15, 128},  // Shift-Tab
    {   16,  25, 128},  // Alt Q..P
    {   30,  38, 128},  // Alt A..L
    {   44,  50, 128},  // Alt Z..M
    {   59,  68, 128},  // F1..F10
    {   71,  73, 128},  // Home, Up, PgUp
    {   75,  75, 128},  // Left
    {   77,  77, 128},  // Right
    {   79, 127, 128},  // End, Down, PgDn, Ins, Del, Shift/Ctrl/Alt F-keys, Ctrl cursor keys, Alt digits
    {  128, 140,   6},  // Alt = .. Ctrl-F12
};

// After the caller's ESC, the rest of a sequence is waited for at least this
// many polls, the PC's own wait without giving the time slice away ...
constexpr int kEscFollowPolls = 2000;
// ... and at least as long as three characters take at the port's rate, and
// never less than 100 ms: a terminal program may send ESC on its own (C-Kermit
// sends it 40 ms before the rest of every cursor key), and over a socket, a
// telnet server or a modem's error correction the pieces of one key travel
// in packets of their own. Terminal programs wait as long or longer for the
// rest of a key (vim 100 ms, tmux 500, curses a second); an Esc key that
// counts a tenth of a second later is not noticed.
constexpr int32_t kFollowCharacters = 3;
constexpr int32_t kBitsPerCharacter = 10;  // start bit, 8 data bits, stop bit
constexpr int32_t kFollowMinimumMs = 100;
// The BIOS tick: 1675 ticks in 92 seconds.
constexpr int32_t kTicksPer92Secs = 1675;
constexpr int32_t kMsPer92Secs = 92000;

// Shows a warning on the line above the cursor, from the cursor's column,
// with two bells, and puts the cursor back where it was. The warnings and
// the ends below are cold: out of the code a waiting tick runs.
[[gnu::cold]] void ShowWarning(const ShortString& warning) {
  DoorWrite("\x1b[1A");
  DoorWrite("\a\a");
  ShortString text = warning;
  text += "\x1b[1B\x1b[";
  text += NumberText(int32_t(warning.size()), 0);
  text += "D";
  DoorWrite(text);
}

[[gnu::cold]] void EndForInactivity() {
  SessionInfo& s = Session();
  ShortString timeoutScreen = s.ConfigRec.TextDir();
  timeoutScreen += "TIMEOUT";
  ShowScreenFile(timeoutScreen, nullptr);
  DoorNewLine();
  s.PipeCodesEnabled = true;
  DoorWrite("|07ZORBEX: Inactivity occured at " + TimeText('E'));
  DoorWrite(" on " + DateText('L') + ".");
  HangUpAndExit("inactivity time-out");
}

[[gnu::cold]] void EndForTimeLimit() {
  DoorSetColors(7, 0);
  DoorNewLine();
  DoorWrite(ShortString(kTimeExpiredLine));
  HangUpAndExit("time up");
}

[[gnu::cold]] void WarnOfInactivity() {
  SessionInfo& s = Session();
  ShortString warning("Warning: Inactivity timeout in ");
  warning += NumberText(int32_t(s.InactivityTimeout) - int32_t(s.InactivityWarning), 0);
  warning += " sec.";
  ShowWarning(warning);
}

// The time limit holds for a call the BBS described in its door file; any
// count of 0 or less ends it, so a minute that passed without a key wait
// never gives the caller unlimited time.
[[TICK_PATH]] void CheckTimeLimit() {
  SessionInfo& s = Session();
  if (!s.TimeLimitOn || !s.DoorFileLoaded) return;
  if (MinutesLeft() == 2 && !s.TwoMinuteWarned) {
    s.TwoMinuteWarned = true;
    ShowWarning(ShortString(kTwoMinuteWarning));
  } else if (MinutesLeft() <= 0) {
    EndForTimeLimit();
  }
}

// A byte from the caller (RemoteReadChar); true when the next one waits
// already. Out of a waiting tick's code: a tick reads nothing.
[[gnu::hot, gnu::noinline]] bool ReadCallerByte(uint8_t& key) {
  RemoteReadChar(key);
  return comm::PortCharReady(Session().SessionPort);
}

// How long the rest of a sequence may take, in BIOS ticks rounded up: a
// timer of n ticks runs at least n whole ticks.
int32_t FollowUpTicks() {
  const comm::PortPtr& port = Session().SessionPort;
  int32_t baud = port ? port->Baud : 0;
  int32_t ms = kFollowMinimumMs;
  if (baud > 0) ms = std::max(ms, kFollowCharacters * kBitsPerCharacter * 1000 / baud);
  return (ms * kTicksPer92Secs + kMsPer92Secs - 1) / kMsPer92Secs;
}

// True when a key came (the caller's next byte, or a local key) before the
// wait for the rest of a sequence was up. The wait gives the time slice away,
// so it costs no processor time.
bool RestOfSequenceCame() {
  for (int poll = 0; poll < kEscFollowPolls; ++poll)
    if (KeyWaiting()) return true;
  comm::TickTimer wait;
  comm::TimerStartTicks(wait, FollowUpTicks());
  while (!comm::TimerExpired(wait)) {
    ReleaseTimeSlice();
    if (KeyWaiting()) return true;
  }
  return false;
}

}  // namespace

KeyInputState& KeyInput() {
  static constinit KeyInputState state;
  return state;
}

void ResetKeyInput() { KeyInput() = KeyInputState{}; }

void SetSysopKeyHandler(SysopKeyHook handler) { KeyInput().sysopKeyHandler = handler; }

uint8_t ExtendedKeyCode(uint8_t scanCode) {
  for (const ScanRange& r : kScanCodeTable)
    if (scanCode >= r.first && scanCode <= r.last) return uint8_t(scanCode + r.add);
  return scanCode;
}

uint8_t LocalReadKey() {
  uint8_t ch = platform::crt::ReadKey();
  if (ch != 0) return ch;
  return ExtendedKeyCode(platform::crt::ReadKey());
}

[[gnu::hot]] bool KeyWaiting() {
  SessionInfo& s = Session();
  if (platform::crt::KeyPressed()) return true;
  return !s.LocalMode && comm::PortCharReady(s.SessionPort);
}

[[gnu::hot]] void RemoteReadChar(uint8_t& key) {
  SessionInfo& s = Session();
  while (!comm::PortTransReady(s.SessionPort)) ReleaseTimeSlice();
  comm::PortGetChar(s.SessionPort, key);
  if (comm::PortResult() != 0) comm::PortFlushIn(s.SessionPort);
}

[[TICK_PATH]] uint8_t SessionMonitor() {
  SessionInfo& s = Session();
  for (;;) {
    // A fresh wait: at every call, and after every sysop command. Every key
    // the caller sends ends a wait, one the editor then ignores (Ctrl-A) too:
    // the caller is there, and the time limit ends a call that sends nothing
    // else. A NUL is no key: read and dropped in the same wait.
    uint8_t key = 0;
    s.LastKeyRemote = true;
    comm::TimerStartSecs(s.InactivityTimer, s.InactivityTimeout);
    s.InactivityWarned = false;
    bool sysopCommand = false;

    while (!sysopCommand) {
      bool moreWaiting = false;
      if (s.CarrierCheck && !comm::PortCarrier(s.SessionPort)) {
        platform::WriteStandardOutputLine(kNoCarrierLine);
        platform::Halt(99);
      } else if (platform::crt::KeyPressed()) {
        key = LocalReadKey();
        s.LastKeyRemote = false;
        SysopKeyHook sysopKeys = KeyInput().sysopKeyHandler;
        if (!s.SysopKeysOff && sysopKeys && sysopKeys(key)) {
          sysopCommand = true;
          continue;
        }
      } else if (!s.LocalMode && comm::PortCharReady(s.SessionPort)) {
        moreWaiting = ReadCallerByte(key);
      }

      // The caller's next byte already waiting (a paste, a flood of NULs or
      // of keys the editor ignores) is no idle wait: giving the slice away
      // would sleep till the next tick for every byte.
      if (!moreWaiting) ReleaseTimeSlice();

      if (comm::TimerElapsedSecs(s.InactivityTimer) >= s.InactivityWarning && !s.InactivityWarned) {
        s.InactivityWarned = true;
        WarnOfInactivity();
      }

      CheckTimeLimit();

      if (comm::TimerElapsedSecs(s.InactivityTimer) >= s.InactivityTimeout) EndForInactivity();

      // A NUL from the caller is read and dropped.
      if (key != 0) return key;
    }
  }
}

[[gnu::hot]] uint8_t DoorReadKey() {
  SessionInfo& s = Session();
  CallerKeyDecoder& sequence = KeyInput().callerKeys;
  for (;;) {
    CallerKeyStep step;
    if (sequence.Pending() && comm::PortCharReady(s.SessionPort)) {
      // The rest of the key has come with it: read at once. Through the
      // monitor each byte would give the time slice away, and with nothing
      // to echo the release sleeps to the next tick: a tick for every byte.
      uint8_t k = 0;
      RemoteReadChar(k);
      step = FeedCallerKey(sequence, k);
    } else if (sequence.Pending() && !RestOfSequenceCame()) {
      step = CallerKeyTimeOut(sequence);
    } else {
      uint8_t k = SessionMonitor();
      if (!s.LastKeyRemote) {
        sequence = CallerKeyDecoder{};  // the caller's half key does not go on past a local one
        EmptyKeyboardBuffer();
        return k;
      }
      step = FeedCallerKey(sequence, k);
    }
    if (step.key == 0) continue;  // a sequence under way, or one that gives no key
    if (!step.fromSequence) EmptyKeyboardBuffer();
    return step.key;
  }
}

}  // namespace kit

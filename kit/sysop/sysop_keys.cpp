#include "kit/sysop/sysop_keys.h"

#include <algorithm>

#include "comm/timer.h"
#include "kit/core/session_info.h"
#include "kit/core/text_helpers.h"
#include "kit/input/display_file.h"
#include "kit/input/key_input.h"
#include "kit/session/termination.h"
#include "kit/sysop/shell.h"
#include "kit/sysop/status_bar.h"
#include "kit/sysop/swap.h"
#include "kit/term/output_channel.h"
#include "platform/console/crt.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/cpu/registers.h"
#include "platform/runtime/runtime.h"

namespace kit {
namespace {

namespace crt = platform::crt;

constexpr uint8_t kRightShiftBit = 0x01;
constexpr uint8_t kLeftShiftBit = 0x02;

constexpr unsigned kClickHz = 200;
constexpr uint16_t kClickMs = 5;
constexpr unsigned kKillSweepLowHz = 2000;
constexpr unsigned kKillSweepHighHz = 4000;

constexpr uint8_t kValueColumn = 7;  // the level on row 1 and the minutes on row 2 of page 2
constexpr uint8_t kCallerPage = 1, kCountersPage = 2;

constexpr uint16_t kHighestLevel = 255;
constexpr int kMostMinutes = 999;

constexpr uint8_t kBackspace = 8, kEnter = 13, kEsc = 27;

constexpr uint16_t kQuitDelayMs = 200;
constexpr uint8_t kFirstGarbageCode = 33;
constexpr uint16_t kGarbageCodes = 222;  // 33..254
constexpr uint8_t kLeastGarbage = 8;
constexpr uint16_t kExtraGarbage = 15;   // 0..14 more

constexpr uint8_t kPromptWidth = 76;
constexpr char kLineChar = '\xC4';
constexpr char kFieldDot = '\xFA';
constexpr uint8_t kFirstPromptChar = 32, kLastPromptChar = 154;

constexpr uint8_t kVideoInt = 0x10;
constexpr uint8_t kEgaInformation = 0x12;
constexpr uint8_t kEgaInfoSubfunction = 0x10;

bool BarShowsPage(uint8_t page) { return Session().StatusBarOn && Session().StatusPage == page; }

// A set flag shows its diamond, a cleared one a blank in the bar's colours.
void RefreshMarker(const StatusMarker& m, bool set) {
  const SessionInfo& s = Session();
  if (set)
    StatusBarPut(m.colour, s.StatusBackColor, m.column, m.row, kMarkerDiamond);
  else
    StatusBarPut(s.StatusColor, s.StatusBackColor, m.column, m.row, " ");
}

void ToggleVip() {
  SessionInfo& s = Session();
  bool set = s.DoorRec.VipFlag() == 0;
  s.DoorRec.SetVipFlag(set ? 1 : 0);
  if (BarShowsPage(kCallerPage)) RefreshMarker(kVipMarker, set);
  SysopClick();
}

// The sweep tells the sysop by ear which way the flag went: up for cleared,
// down for set.
void ToggleKill() {
  SessionInfo& s = Session();
  bool set = s.DoorRec.KillFlag() == 0;
  if (set) {
    s.DoorRec.SetKillFlag(1);
    for (unsigned hz = kKillSweepHighHz; hz >= kKillSweepLowHz; --hz) {
      crt::Sound(hz);
      comm::Delay(1);
    }
  } else {
    s.DoorRec.SetKillFlag(0);
    for (unsigned hz = kKillSweepLowHz; hz <= kKillSweepHighHz; ++hz) {
      crt::Sound(hz);
      comm::Delay(1);
    }
  }
  crt::NoSound();
  if (BarShowsPage(kCountersPage)) RefreshMarker(kKillMarker, set);
}

// The level is a word: a step below zero wraps and so lands above 255 like a
// level too high for the kit, and both become 0.
void StepLevel(int step) {
  SessionInfo& s = Session();
  uint16_t level = s.DoorRec.SecurityLevel();
  if (step > 0) {
    level = uint16_t(std::min<int32_t>(int32_t(level) + step, kHighestLevel));
  } else {
    level = uint16_t(level + step);
    if (level > kHighestLevel) level = 0;
  }
  s.DoorRec.SetSecurityLevel(level);
  if (BarShowsPage(kCountersPage))
    StatusBarPut(s.StatusHighColor, s.StatusBackColor, kValueColumn, 1, NumberText(level, 3));
  SysopClick();
}

// The minutes granted at start move, so MinutesLeft and the time limit follow at once.
void StepTime(int step) {
  SessionInfo& s = Session();
  s.StartTimeLeft = int16_t(std::clamp<int32_t>(int32_t(s.StartTimeLeft) + step, 0, kMostMinutes));
  if (BarShowsPage(kCountersPage))
    StatusBarPut(s.StatusHighColor, s.StatusBackColor, kValueColumn, 2, NumberText(MinutesLeft(), 3));
  SysopClick();
}

// One row of the hot-key table. Rows are tried in order; the first that
// matches acts. A Shift row matches only while Shift is held, so the bare
// keys stay ordinary input (the line editor uses them).
struct HotKey {
  uint8_t firstKey, lastKey;
  bool needsShift;
  bool (*act)(uint8_t& key);
};

constexpr HotKey kHotKeys[] = {
    // keys                      shift  action
    {key::kF1, key::kF10 - 1,    false, [](uint8_t& k) { StatusBarShow(uint8_t(k - key::kF1 + 1)); return true; }},
    {key::kF10, key::kF10,       false, [](uint8_t&) { StatusBarShow(10); return true; }},
    {key::kInsert, key::kInsert, true,  [](uint8_t&) { ToggleVip(); return true; }},
    {key::kDelete, key::kDelete, true,  [](uint8_t&) { ToggleKill(); return true; }},
    {key::kHome, key::kHome,     true,  [](uint8_t&) { DoorWrite("\a"); return true; }},
    {key::kEnd, key::kEnd,       true,  [](uint8_t&) { ToggleScreenLines(); return true; }},
    {key::kPgUp, key::kPgUp,     true,  [](uint8_t&) { StepLevel(+5); return true; }},
    {key::kPgDn, key::kPgDn,     true,  [](uint8_t&) { StepLevel(-5); return true; }},
    {key::kUp, key::kUp,         true,  [](uint8_t&) { StepTime(+1); return true; }},
    {key::kDown, key::kDown,     true,  [](uint8_t&) { StepTime(-1); return true; }},
    {key::kRight, key::kRight,   true,  [](uint8_t&) { StepTime(+5); return true; }},
    {key::kLeft, key::kLeft,     true,  [](uint8_t&) { StepTime(-5); return true; }},
    {key::kAltC, key::kAltC,     false, [](uint8_t& k) { k = SysopChat(); return true; }},
    {key::kAltQ, key::kAltQ,     false, [](uint8_t&) -> bool { QuitDoor(); }},
    {key::kAltH, key::kAltH,     false, [](uint8_t&) -> bool { HangUpAndExit("sysop's hang-up"); }},
    {key::kAltG, key::kAltG,     false, [](uint8_t&) { SendGarbage(); return true; }},
    {key::kAltT, key::kAltT,     false, [](uint8_t&) { TypeFilePrompt(); return true; }},
    {key::kAltS, key::kAltS,     false, [](uint8_t&) { DoorClearScreen(); return true; }},
    {key::kAltJ, key::kAltJ,     false, [](uint8_t&) { JumpToDos(); return true; }},
    {key::kAltL, key::kAltL,     false, [](uint8_t&) -> bool { LockOut(); }},
};

}  // namespace

ShortString ShellFailureText(uint16_t result) {
  // Result codes whose low byte is a DOS error share one text.
  static constexpr struct {
    uint16_t code;
    bool withDosError;
    const char* text;
  } kReasons[] = {
      {exec_result::kNoSwapMedium, false, "no EMS, no XMS and no writable TMP, TEMP or current directory"},
      {exec_result::kEngineInResident, false, "the swap engine lies in its own resident part"},
      {exec_result::kProgramNotFound, false, "the command processor was not found"},
      {exec_result::kNoCommandProcessor, false, "no command processor: set COMSPEC or put COMMAND.COM on PATH"},
      {exec_result::kNoEnvironmentMemory, false, "no memory for its environment"},
      {exec_result::kBadSwapMethod, false, "no swap method was prepared"},
      {exec_result::kChainDamaged, false, "the DOS memory chain is damaged"},
      {exec_result::kImageWriteFailed, false, "the door could not be swapped out"},
      {exec_result::kRedirection, false, "a redirection is malformed"},
      {exec_result::kExecFailed, true, "DOS could not start it, error "},
      {exec_result::kRedirection, true, "a redirection failed, DOS error "},
  };
  for (const auto& r : kReasons) {
    bool matches = r.withDosError ? (result & 0xFF00) == r.code && (result & 0xFF) != 0 : result == r.code;
    if (!matches) continue;
    ShortString text = "Shell not started: ";
    text += r.text;
    if (r.withDosError) text += NumberText(result & 0xFF, 0);
    return text;
  }
  return "Shell not started: result " + NumberText(result, 0);
}

void JumpToDos() {
  DoorWrite("SysOp has left the building...");
  PutEnvironment("PROMPT=Type \"EXIT\" to return to ZORBEX Version 2.67$_$p$g");
  uint16_t result = uint16_t(RunShell(""));
  // The caller must not learn why; the sysop gets one line on the local screen.
  if (!Swap().childRan) {
    ShortString line = "\r\n" + ShellFailureText(result) + "\r\n";
    LocalWrite(line);
  }
  DoorPurgeBuffers();
  DoorWrite("Thnx for waiting.");
}

SysopKeysState& SysopKeys() {
  static SysopKeysState state;
  return state;
}

void ResetSysopKeys() { SysopKeys() = SysopKeysState{}; }

uint16_t RandomBelow(uint16_t range) {
  uint32_t& state = SysopKeys().randomState;
  state = state * 134775813u + 1u;
  return uint16_t((uint64_t(state) * range) >> 32);
}

bool ShiftKeyDown() {
  uint8_t flags = platform::PeekByte(platform::kBiosDataSeg, platform::bda::kShiftFlags);
  return (flags & (kRightShiftBit | kLeftShiftBit)) != 0;
}

void SysopClick() {
  crt::Sound(kClickHz);
  comm::Delay(kClickMs);
  crt::NoSound();
}

void SysopKeysStartup() { SetSysopKeyHandler(SysopKeyHandler); }

bool SysopKeyHandler(uint8_t& key) {
  for (const HotKey& row : kHotKeys) {
    if (key < row.firstKey || key > row.lastKey) continue;
    if (row.needsShift && !ShiftKeyDown()) continue;
    return row.act(key);
  }
  return false;
}

uint8_t SysopChat() {
  SessionInfo& s = Session();
  DoorDisplayFile(s.ConfigRec.TextDir() + "CHATSTART", false);
  uint8_t k;
  do {
    // Through the monitor: the caller's checks go on, and a local key meets
    // the hot keys first (a used one is not echoed).
    k = DoorReadKey();
    if (k == kBackspace) DoorWrite("\x1b[1D ");
    if (k == kEnter) DoorNewLine();
    const ShortString colour = s.LastKeyRemote ? s.ConfigRec.UserChatColor() : s.ConfigRec.SysopChatColor();
    DoorWrite(colour + char(k));
  } while (k != kEsc);
  DoorDisplayFile(s.ConfigRec.TextDir() + "CHATEND", false);
  return k;
}

void QuitDoor() {
  DoorSetColors(15, 0);
  DoorClearScreen();
  DoorWriteLn("\a");
  DoorWriteLn("The Sysop is throwing you out of the door!");
  DoorWriteLn("Standby as control returns to " + Session().ConfigRec.BoardName());
  for (char digit = '5'; digit >= '1'; --digit) {
    DoorWrite(ShortString(1, digit) + " ");
    comm::Delay(kQuitDelayMs);
  }
  DoorWrite("Poff!");
  // The line stays up: the caller goes back to the BBS, not off the line.
  platform::NoteEnd("thrown out by the sysop");
  platform::Halt(1);
}

void SendGarbage() {
  int count = kLeastGarbage + RandomBelow(kExtraGarbage);
  for (int i = 0; i < count; ++i) DoorWrite(ShortString(1, char(kFirstGarbageCode + RandomBelow(kGarbageCodes))));
}

void LockOut() {
  SessionInfo& s = Session();
  // Written back with the door record at exit, so the BBS keeps the caller out.
  s.DoorRec.SetSecurityLevel(0);
  DoorDisplayFile(s.ConfigRec.TextDir() + "LOCKOUT", false);
  HangUpAndExit("sysop's lockout");
}

void TypeFilePrompt() {
  SessionInfo& s = Session();
  ShortString row1 = " " + CenterText("[ ^Enter path + filename to display or Esc to quit^ ]", 80, kLineChar);
  ShortString row2 = " [^" + PadText(ShortString(1, kFieldDot), kPromptWidth, kFieldDot) + "^]";
  StatusBarDraw(row1, row2);
  SaveLocalCursor();
  SetLocalColours(s.StatusHighColor, s.StatusBackColor);
  SetScreenCursor(3, 2);
  // Straight from the keyboard: the monitor does not run while the sysop types.
  ShortString name;
  uint8_t b;
  do {
    b = crt::ReadKey();
    if (b >= kFirstPromptChar && b <= kLastPromptChar) {
      if (name.size() < kPromptWidth) {
        name += char(b);
        crt::WriteChar(b);
      }
    } else if (b == kBackspace) {
      if (!name.empty()) {
        name.pop_back();
        crt::WriteText("\b\xFA\b");
      }
    } else if (b == kEsc) {
      name.clear();
    }
  } while (b != kEnter && b != kEsc);
  RestoreLocalCursor();
  StatusBarShow(s.StatusPage);
  if (FileExists(name)) {
    DoorNewLine();
    DoorDisplayFile(name, true);
  }
}

void ToggleScreenLines() {
  SessionInfo& s = Session();
  if (HasEgaVga() && !s.DenseLines)
    SetDenseLines();
  else
    SetNormalLines();
  // The mode change cleared the screen and gave the window the whole of it.
  int rows = crt::ScreenRows();
  if (s.StatusBarOn) {
    crt::Window(1, 3, 80, rows);
    StatusBarShow(s.StatusPage);
  } else {
    crt::Window(1, 1, 80, rows);
  }
}

bool HasEgaVga() {
  platform::Registers r;
  r.set_ah(kEgaInformation);
  r.set_bl(kEgaInfoSubfunction);
  r.cx = 0xFFFF;
  platform::Intr(kVideoInt, r);
  return r.cx != 0xFFFF;
}

void SetNormalLines() {
  SessionInfo& s = Session();
  uint8_t attr = crt::Crt().textAttr;
  crt::TextMode(s.MonoScreen ? crt::kModeMono : crt::kModeCo80);
  s.DenseLines = false;
  crt::Crt().textAttr = attr;
}

void SetDenseLines() {
  SessionInfo& s = Session();
  uint8_t attr = crt::Crt().textAttr;
  crt::TextMode(crt::kModeCo80 | crt::kFont8x8);
  s.DenseLines = true;
  crt::Crt().textAttr = attr;
}

}  // namespace kit

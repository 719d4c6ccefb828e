#include "kit/term/output_channel.h"

#include <array>

#include "comm/port.h"
#include "kit/core/session_info.h"
#include "kit/term/colour_codes.h"
#include "kit/term/local_screen.h"
#include "kit/term/macros.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"
#include "platform/tick_path.h"

namespace kit {
namespace {

using write_path::CarrierLost;
using write_path::EndForLostCarrier;
using write_path::kBel;
using write_path::PassesUnchanged;
using write_path::SendChar;

// One register set for the time-slice release; only AX is set before each call.
platform::Registers& SliceRegisters() {
  [[TICK_DATA]] static platform::Registers regs;
  return regs;
}

// Steps 1-6 of a write: the carrier test and the three translations.
ShortString Translate(SessionInfo& s, const ShortString& text) {
  if (CarrierLost(s)) EndForLostCarrier();
  ShortString t = text;
  if (s.PipeCodesEnabled && t.contains('|')) TranslatePipeCodes(t);
  if (s.MacrosEnabled && t.contains('@')) {
    // @CLS@ clears the screen before the text it stands in goes out.
    for (int clears = ExpandMacros(t); clears > 0; --clears) DoorClearScreen();
  }
  // A macro value may have brought in an at-code: look again at the text as it now stands.
  if (s.AtCodesEnabled && t.contains('@')) TranslateAtCodes(t);
  return t;
}

// The same for a whole text: one pass over it instead of one search per translation.
bool TextPassesUnchanged(const SessionInfo& s, std::string_view text) {
  for (char ch : text)
    if (!PassesUnchanged(s, uint8_t(ch))) return false;
  return true;
}

std::function<void(std::string_view)>& Observer() { return write_path::observer; }

// Steps 7-8: the local screen, then the caller. The text has been through
// the quiet-mode filter already.
void ShowText(SessionInfo& s, std::string_view t) {
  for (char ch : t) LocalAnsiChar(uint8_t(ch));
  if (Observer()) Observer()(t);
  if (s.LocalMode) return;
  comm::PortPtr& port = s.SessionPort;
  for (char ch : t) SendChar(port, uint8_t(ch));
}

void Show(SessionInfo& s, ShortString& t) {
  LocalWrite(t);
  if (Observer()) Observer()(t.view());
  if (s.LocalMode) return;
  comm::PortPtr& port = s.SessionPort;
  for (std::size_t i = 0; i < t.size(); ++i) SendChar(port, t.Byte(i));
}

}  // namespace

namespace write_path {

std::function<void(std::string_view)> observer;

void TellObserver(const ShortString& text) { observer(text.view()); }

[[noreturn]] void EndForLostCarrier() {
  platform::WriteStandardOutputLine("No carrier..., Exiting with error level 99.");
  platform::Halt(99);
}

void WriteText(SessionInfo& s, const ShortString& text) {
  if (TextPassesUnchanged(s, text.view())) {
    if (CarrierLost(s)) EndForLostCarrier();
    ShowText(s, text.view());
    return;
  }
  ShortString t = Translate(s, text);
  Show(s, t);
}

}  // namespace write_path

void DoorWriteLn(const ShortString& text) {
  SessionInfo& s = Session();
  ShortString t = Translate(s, text);
  t += "\r\n";  // cut at 255: a line already that long loses part or all of its end
  Show(s, t);
}

void SetOutputObserver(std::function<void(std::string_view)> observer) { Observer() = std::move(observer); }

void DoorNewLine() { DoorWrite("\r\n"); }

void DoorClearScreen() { DoorWrite("\x1b[2J"); }

void DoorGotoXY(uint8_t column, uint8_t row) {
  DoorWrite(ShortString("\x1b[") + std::to_string(row) + ";" + std::to_string(column) + "H");
}

void DoorSaveCursor() { DoorWrite("\x1b[s"); }

void DoorRestoreCursor() { DoorWrite("\x1b[u"); }

void DoorSetColor(uint8_t attribute) {
  if (Session().AnsiEnabled) DoorWrite(ForegroundSgr(attribute) + "m");
}

void DoorSetBackground(uint8_t colour) {
  if (!Session().AnsiEnabled) return;
  ShortString seq("\x1b[4");
  seq += platform::kAnsiColourDigits[colour & 7];
  seq += 'm';
  DoorWrite(seq);
}

void DoorSetColors(uint8_t foreground, uint8_t background) {
  SessionInfo& s = Session();
  if (!s.AnsiEnabled) return;
  bool pipeCodes = s.PipeCodesEnabled;
  s.PipeCodesEnabled = true;
  DoorWrite(ShortString("|") + CodeNumberText(foreground) + "|" + CodeNumberText(background + 40));
  s.PipeCodesEnabled = pipeCodes;
}

ShortString CodeNumberText(int n) {
  std::string digits = std::to_string(n);
  return ShortString(digits.size() == 1 ? "0" + digits : digits);
}

[[gnu::hot]] void EmptyKeyboardBuffer() {
  platform::InterruptMask masked;
  platform::PokeWord(platform::kBiosDataSeg, platform::bda::kKeyboardHead,
                     platform::PeekWord(platform::kBiosDataSeg, platform::bda::kKeyboardTail));
}

void DoorPurgeInput() {
  EmptyKeyboardBuffer();
  if (!Session().LocalMode) comm::PortFlushIn(Session().SessionPort);
}

void DoorPurgeOutput() {
  if (!Session().LocalMode) comm::PortFlushOut(Session().SessionPort);
}

void DoorPurgeBuffers() {
  DoorPurgeOutput();
  DoorPurgeInput();
}

[[gnu::hot]] void LocalWrite(ShortString& text) {
  if (Session().QuietMode) {
    for (std::size_t i = text.size(); i-- > 0;)
      if (text.Byte(i) == kBel) text.erase(i);
  }
  for (std::size_t i = 0; i < text.size(); ++i) LocalAnsiChar(text.Byte(i));
}

[[TICK_PATH]] void ReleaseTimeSlice() {
  platform::Registers& regs = SliceRegisters();
  regs.ax = 0x1000;
  platform::Intr(0x15, regs);
  regs.ax = 0x1680;
  platform::Intr(0x2F, regs);
}

}  // namespace kit

// Texts through DoorWrite and DoorWriteLn as a display file, a BBS record or
// a caller's answer may bring them: pipe codes, @MACRO@ texts, at-codes, ANSI
// sequences and bells, in every combination of the kit's switches. What must
// hold: the caller is sent exactly the bytes the local screen was given, no
// write ever passes on more than 255 of them, and the local cursor stays on
// the screen.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "comm/port.h"
#include "kit/core/session_info.h"
#include "kit/term/local_screen.h"
#include "kit/term/output_channel.h"
#include "platform/console/crt.h"
#include "platform/console/video.h"
#include "platform/runtime/runtime.h"
#include "tests/fuzz/caller_port.h"
#include "tests/fuzz/fuzz_check.h"

namespace crt = platform::crt;

namespace {

// A BBS directory with the records the counter and conference macros read.
void WriteBbsFiles(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "BBS.DAT", std::ios::binary) << std::string(139, '\x07');
  std::string conference(718, '\0');
  conference.replace(0, 12, "\x0b|09Main @X1F");
  std::ofstream(dir / "CONFER.CFG", std::ios::binary) << conference << conference;
}

void SetUpSession(uint8_t flags) {
  kit::SessionInfo& s = kit::Session();
  s.LocalMode = false;
  s.CarrierCheck = true;
  s.AnsiEnabled = flags & 0x01;
  // Quiet mode always: a bell is a quarter of a second of tones on the local
  // speaker, which inputs full of them would spend all their time on.
  s.QuietMode = true;
  s.PipeCodesEnabled = !(flags & 0x04);
  s.MacrosEnabled = !(flags & 0x08);
  s.AtCodesEnabled = !(flags & 0x10);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartHeadlessMachine();
  kit::ResetSession();
  fuzz::CallerPort::Install();
  fuzz::WrittenText::Watch();
  kit::SessionInfo& s = kit::Session();
  std::filesystem::path bbs = fuzz::ScratchDirectory("macros");
  WriteBbsFiles(bbs);
  s.BbsDir = (bbs.string() + "/").c_str();
  // Record fields with codes of their own, as a caller may have set them.
  s.DoorRec.SetUserName("J|04oe @X1Fbold\x1b[2J");
  s.DoorRec.SetLocation("@USERNAME@ again");
  s.DoorRec.SetConference(1);
  s.ConfigRec.SetBoardName("|51The @X0EBoard");
  s.ConfigRec.SetCodeColor(1, "\x1b[1;31m");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  SetUpSession(data[0]);
  kit::ResetLocalAnsi();
  crt::Crt().textAttr = 0x07;
  crt::Window(1, 1, 80, 25);
  crt::GotoXY(1, 1);
  fuzz::CallerPort& port = fuzz::CallerPort::Current();
  fuzz::WrittenText& written = fuzz::WrittenText::Current();
  port.sent.clear();
  written.Clear();
  // The texts are cut at NUL bytes; bit 5 of the first byte ends each with a new line.
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (true) {
    size_t end = rest.find('\0');
    platform::ShortString text(rest.substr(0, end));
    if (data[0] & 0x20) kit::DoorWriteLn(text);
    else kit::DoorWrite(text);
    fuzz::CheckCursorOnScreen();
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  FUZZ_CHECK(!written.overlong);
  FUZZ_CHECK(port.sent == written.text);
  FUZZ_CHECK(port.sent.find('\a') == std::string::npos);
  return 0;
}

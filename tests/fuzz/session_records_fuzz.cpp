// The BBS's session files as a careless BBS may leave them: PCEDOOR.DA0,
// EXPRESS.CF0, CONFER.CFG and BBS.DAT of any size and content (the first
// byte picks the file, the macros and the status-bar page). What must hold: a
// file shorter than its record is not taken (the image stays as it was), a
// whole one is taken byte for byte, and the fields then reach the caller
// through the macros, and the sysop through the status bar, in no write
// longer than 255 bytes, with the cursor on the screen and the caller given
// just what the local screen got.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/session_files.h"
#include "kit/core/session_info.h"
#include "kit/sysop/status_bar.h"
#include "kit/term/local_screen.h"
#include "kit/term/macros.h"
#include "kit/term/output_channel.h"
#include "platform/console/crt.h"
#include "platform/dos/dos_files.h"
#include "platform/runtime/runtime.h"
#include "tests/fuzz/caller_port.h"
#include "tests/fuzz/fuzz_check.h"

namespace crt = platform::crt;

namespace {

std::vector<std::unique_ptr<fuzz::ScratchFile>> scratch;  // one per file of kFiles

struct File {
  const char* name;
  size_t recordSize;
};
constexpr File kFiles[] = {
    {"PCEDOOR.DA0", kit::PceDoorRecord::kSize},
    {"EXPRESS.CF0", kit::PceConfigRecord::kSize},
    {"CONFER.CFG", kit::ConferRecord::kSize},
    {"BBS.DAT", kit::BbsStatsRecord::kSize},
};

// A file as a BBS keeps it between inputs: no door or configuration file
// (the readers look before they open), whole counters and conferences (the
// macros would try to open missing ones 21 times each). The door only reads
// these files, so only the one an input wrote over goes back, and only when
// an input picks another: libFuzzer runs several mutations of one input in
// a row, and those nearly always pick the same file.
void RestoreBbsFile(std::size_t which) {
  static const std::string conferences(3 * kit::ConferRecord::kSize, '\x05');
  static const std::string counters(kit::BbsStatsRecord::kSize, '\x01');
  if (which < 2) scratch[which]->Remove();
  else scratch[which]->Rewrite(which == 2 ? conferences : counters);
}
std::size_t writtenOver = SIZE_MAX;  // the file of kFiles the last input wrote over

void WriteOver(std::size_t which, std::string_view bytes) {
  if (writtenOver != which && writtenOver != SIZE_MAX) RestoreBbsFile(writtenOver);
  scratch[which]->Rewrite(bytes);
  writtenOver = which;
}

template <typename Image>
bool Holds(const Image& image, std::string_view bytes) {
  return std::memcmp(image.bytes.data(), bytes.data(), Image::kSize) == 0;
}

template <typename Image>
bool Blank(const Image& image) {
  return std::all_of(image.bytes.begin(), image.bytes.end(), [](uint8_t b) { return b == 0; });
}

// One macro and one status-bar page, from the records as they now stand.
// The input's first byte picks them (64 picks: each page comes up with seven
// or eight macros, most macros with two pages). All of them every time would
// cost more than the reading, and so did two or three macros an input; each
// macro still comes up on one input in 32 or 64.
void ShowSome(uint8_t pick) {
  constexpr std::size_t kPages = 9;
  platform::ShortString text("@");
  text += platform::ShortString(kit::MacroTable[pick % kit::kMacroCount].name);
  kit::DoorWrite(text);
  fuzz::CheckCursorOnScreen();
  kit::StatusBarShow(uint8_t(pick / 7 % kPages + 1));
  fuzz::CheckCursorOnScreen();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartHeadlessMachine();
  fuzz::CallerPort::Install();
  std::filesystem::path directory = fuzz::ScratchDrive("bbs");
  std::filesystem::path aside = fuzz::ScratchDirectory("bbs-aside");
  for (const File& file : kFiles) scratch.push_back(std::make_unique<fuzz::ScratchFile>(directory / file.name, aside));
  for (std::size_t which = 0; which < std::size(kFiles); ++which) RestoreBbsFile(which);
  fuzz::WrittenText::Watch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const File& file = kFiles[data[0] % std::size(kFiles)];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t which = std::size_t(&file - kFiles);
  WriteOver(which, bytes);

  kit::SessionInfo& s = kit::Session();
  s.DoorRec = {};
  s.ConfigRec = {};
  s.ConferenceRec = {};
  s.DoorFileLoaded = s.ConfigFileLoaded = false;
  s.BbsDir = "D:\\";
  s.Node = 0;
  s.LocalMode = false;
  s.QuietMode = true;  // bells in the fields are a quarter of a second of tones each, not parsing
  s.StatusBarOn = false;
  kit::ResetLocalAnsi();
  crt::Crt().textAttr = 0x07;
  crt::Window(1, 1, 80, 25);
  crt::GotoXY(1, 1);
  fuzz::CallerPort::Current().sent.clear();
  fuzz::WrittenText& written = fuzz::WrittenText::Current();
  written.Clear();

  platform::ResetRuntime();
  platform::RunProgram([&] {
    kit::ReadDoorFile();
    kit::ReadConfigFile();
    s.LocalMode = false;  // the door file may say local: the caller's port is the one under test
    s.QuietMode = true;
    ShowSome(uint8_t(data[0] / std::size(kFiles)));
  });
  fuzz::CloseFilesLeftOpen();
  kit::StatusBarShow(10);

  bool whole = bytes.size() >= file.recordSize;
  if (file.name == kFiles[0].name) {
    FUZZ_CHECK(s.DoorFileLoaded == whole);
    FUZZ_CHECK(whole ? Holds(s.DoorRec, bytes) : Blank(s.DoorRec));
  } else if (file.name == kFiles[1].name) {
    FUZZ_CHECK(s.ConfigFileLoaded == whole);
    FUZZ_CHECK(whole ? Holds(s.ConfigRec, bytes) : Blank(s.ConfigRec));
  }
  FUZZ_CHECK(!written.overlong);
  FUZZ_CHECK(fuzz::CallerPort::Current().sent == written.text);
  return 0;
}

// A display file as a BBS's art pack or a sysop's editor may leave it, shown
// with the More prompt at any page length while the caller answers with any
// keys. What must hold: the caller gets exactly what the local screen got,
// the cursor stays on the screen, and every prompt took its answer: no
// prompt more than keys read, and nothing shown after a "no".
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "kit/core/session_info.h"
#include "kit/input/display_file.h"
#include "kit/term/local_screen.h"
#include "kit/term/output_channel.h"
#include "platform/console/crt.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/registers.h"
#include "platform/dos/dos_files.h"
#include "platform/runtime/runtime.h"
#include "tests/fuzz/caller_port.h"
#include "tests/fuzz/fuzz_check.h"

namespace crt = platform::crt;

namespace {

std::unique_ptr<fuzz::ScratchFile> screenFile;
std::string shown;
constexpr std::string_view kPrompt = "More [Y/n] >";
size_t prompts = 0;

// No multitasker: the time-slice releases of the key wait return at once,
// as they do on a PC without one (the platform's own would sleep a slice).
void ReturnAtOnceFromTimeSliceReleases() {
  for (auto [vector, ax] : {std::pair{uint8_t(0x15), uint16_t(0x1000)}, std::pair{uint8_t(0x2F), uint16_t(0x1680)}}) {
    platform::FarPtr previous = platform::GetIntVec(vector);
    platform::SetIntVec(vector, platform::InstallHandler([previous, ax](platform::Registers& r) {
      if (r.ax != ax) platform::FarCall(previous, r);
    }));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartHeadlessMachine();
  ReturnAtOnceFromTimeSliceReleases();
  fuzz::CallerPort::Install();
  screenFile = std::make_unique<fuzz::ScratchFile>(fuzz::ScratchDrive("show") / "SCREEN.ANS");
  kit::SetOutputObserver([](std::string_view text) {
    shown += text;
    if (text == kPrompt) ++prompts;  // the file's own text goes out a character at a time
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is the caller's page length, the second how many keys the
  // caller has typed, then those keys; the rest is the file.
  if (size < 2) return 0;
  size_t keyCount = std::min<size_t>(data[1] % 8, size - 2);
  std::string_view file(reinterpret_cast<const char*>(data + 2 + keyCount), size - 2 - keyCount);
  screenFile->Rewrite(file);
  kit::SessionInfo& s = kit::Session();
  s.LocalMode = false;
  s.AnsiEnabled = true;
  s.CarrierCheck = true;
  s.QuietMode = true;  // bells are a quarter of a second of tones each, not parsing
  s.DoorRec.SetPageLength(data[0]);
  fuzz::CallerPort& port = fuzz::CallerPort::Current();
  port.keys.assign(data + 2, data + 2 + keyCount);
  port.keysTaken = 0;
  port.sent.clear();
  shown.clear();
  prompts = 0;
  kit::ResetLocalAnsi();
  crt::Crt().textAttr = 0x07;
  crt::Window(1, 1, 80, 25);
  crt::GotoXY(1, 1);

  platform::ResetRuntime();
  // Named with its extension, so that the first look finds it: the looks for
  // the other names are the kit's own (its unit tests), and each look that
  // misses lists the directory, which costs more than a short file's parse.
  platform::RunProgram([] { kit::DoorDisplayFile("D:\\SCREEN.ANS", true); });
  fuzz::CloseFilesLeftOpen();

  fuzz::CheckCursorOnScreen();
  FUZZ_CHECK(port.sent == shown);
  FUZZ_CHECK(prompts <= port.keysTaken);
  // The caller who says no sees nothing more of the file: after the last
  // prompt come at most the answer's own line end and the purge.
  if (prompts > 0 && port.keys.empty() && port.keysTaken > keyCount) {
    size_t last = port.sent.rfind(kPrompt) + kPrompt.size();
    FUZZ_CHECK(port.sent.size() - last <= 2);
  }
  return 0;
}

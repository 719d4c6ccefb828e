// MEMBRIX.CFG as a sysop's editor (or a careless script) may leave it: any
// bytes. What must hold: no line holds a line end, the applications file's
// name fits a DOS path, the group is line 9, and a file of plain lines ended
// by CR LF reads back as those lines, each cut at 255 characters.
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "platform/dos/dos_files.h"
#include "platform/runtime/runtime.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::unique_ptr<fuzz::ScratchFile> configFile;

// The lines of a file that holds nothing but printable text and CR LF pairs;
// false for any other file.
bool PlainLines(std::string_view text, std::vector<std::string>& lines) {
  lines.clear();
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t b = uint8_t(text[i]);
    if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.push_back(line);
      line.clear();
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      return false;
    } else {
      line += char(b);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartHeadlessMachine();
  configFile = std::make_unique<fuzz::ScratchFile>(fuzz::ScratchDrive("cfg") / "MEMBRIX.CFG");
  platform::dos::SelectDrive(fuzz::kScratchDrive);  // the door's current directory: .\MEMBRIX.CFG is there
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  configFile->Rewrite(text);
  app::Config() = app::AppConfig{};
  platform::ResetRuntime();
  platform::RunProgram([] { app::ReadAppConfig(); });
  fuzz::CloseFilesLeftOpen();

  const app::AppConfig& c = app::Config();
  for (const auto& line : c.ConfigLines) FUZZ_CHECK(!line.contains('\r') && !line.contains('\n'));
  FUZZ_CHECK(app::ApplicationsFileName().size() <= 79);
  FUZZ_CHECK(c.GroupName == c.ConfigLines[8]);
  // Held by this input alone: lines kept for the next input would leave it
  // holding more than it took, and libFuzzer runs such an input again.
  std::vector<std::string> lines;
  if (PlainLines(text, lines)) {
    for (size_t i = 0; i < c.ConfigLines.size(); ++i) {
      std::string expected = i < lines.size() ? lines[i].substr(0, 255) : std::string();
      FUZZ_CHECK(c.ConfigLines[i].view() == expected);
    }
  }
  return 0;
}

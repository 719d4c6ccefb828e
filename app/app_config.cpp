#include "app/app_config.h"

#include "kit/core/shared_files.h"
#include "kit/session/termination.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/text_file.h"
#include "platform/host/host_notice.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"

namespace app {
namespace {

constexpr const char* kConfigFile = ".\\MEMBRIX.CFG";  // in the door's own directory

}  // namespace

AppConfig& Config() {
  static AppConfig config;
  return config;
}

void ReadAppConfig() {
  AppConfig& c = Config();
  platform::TextRec f;
  // Other nodes may read the file at the same time, but nobody may change it meanwhile.
  kit::AssignShared(f, kConfigFile, true, false);
  if (int error = platform::Reset(f)) {
    // The local console gets the DOS program's own words; the BBS's log
    // gets the file the door looked for and why it could not have it.
    platform::HostNotice(platform::dos::HostPath(kConfigFile) + ": " +
                         std::string(kit::ErrorText(uint8_t(error))) + ": the door cannot start without it");
    platform::WriteStandardOutput("\\MEMBRIX.CFG not found");
    platform::RunError(104);
  }
  std::size_t n = 0;
  while (!platform::Eof(f)) {
    ShortString line;
    platform::IoCheck(platform::ReadLn(f, line));
    // Lines after the eleventh have no meaning: they are read and ignored.
    if (n < c.ConfigLines.size()) c.ConfigLines[n] = line;
    ++n;
  }
  platform::IoCheck(platform::Close(f));
  c.ApplicationsPath = c.ConfigLines[5];
  c.GroupName = c.ConfigLines[8];
}

ShortString ApplicationsFileName() { return Config().ApplicationsPath.substr(0, 79); }

}  // namespace app

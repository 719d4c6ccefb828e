// The shell's parsers as the sysop's command line and the environment reach
// them: the redirections at the end of a command's parameters, and DOS path
// resolution on a small drive C: (the first byte picks which, and for a path
// whether a directory stays a name). What must hold: redirections come off
// whole (names without blanks or redirection marks, the parameters cut before
// the first); a resolved path is a drive, an absolute directory without "."
// or ".." within DOS's 66 characters, an 8.3 name, all on the drive; and the
// current directory is the same after as before.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "kit/sysop/shell.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::filesystem::path drive;

void CheckRedirections(std::string_view text) {
  platform::ShortString parameters(text);
  const platform::ShortString given = parameters;
  kit::Redirections r;
  uint16_t result = kit::ParseRedirections(parameters, r);
  FUZZ_CHECK(result == 0 || result == kit::exec_result::kRedirection);
  if (result != 0) return;
  FUZZ_CHECK(given.view().substr(0, parameters.size()) == parameters.view());
  if (!r.Any()) {
    FUZZ_CHECK(parameters == given);
    return;
  }
  FUZZ_CHECK(!parameters.contains('<') && !parameters.contains('>'));
  for (const platform::ShortString* name : {&r.input, &r.output, &r.error})
    FUZZ_CHECK(!name->contains('<') && !name->contains('>') && !name->contains(' ') && !name->contains('\t'));
}

void CheckPath(std::string_view text, bool keepDirectoryAsName) {
  std::error_code ignored;
  const std::filesystem::path before = std::filesystem::current_path(ignored);
  kit::PathParts parts;
  int16_t result = kit::ResolvePath(platform::ShortString(text), keepDirectoryAsName, parts);
  FUZZ_CHECK(std::filesystem::current_path(ignored) == before);
  if (result < 0) {
    FUZZ_CHECK(result >= kit::path_error::kNoCommandProcessor);
    return;
  }
  FUZZ_CHECK(parts.drive.size() == 2 && parts.drive[1] == ':');
  std::string_view dir = parts.directory.view();
  FUZZ_CHECK(!dir.empty() && dir.front() == '\\' && dir.back() == '\\' && dir.size() <= 66);
  FUZZ_CHECK(dir.find("\\.\\") == std::string_view::npos && dir.find("\\..\\") == std::string_view::npos);
  FUZZ_CHECK(parts.name.size() <= 8 && parts.extension.size() <= 4);
  FUZZ_CHECK(parts.extension.empty() || parts.extension[0] == '.');
  if (parts.drive == "C:") {
    std::string host = platform::dos::HostPath(parts.Full());
    FUZZ_CHECK(host.compare(0, drive.string().size(), drive.string()) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Drive C: is a scratch tree of a few directories and files, so no path
  // reaches the machine's own file system.
  drive = fuzz::ScratchDirectory("drive");
  for (const char* dir : {"DOORS/MEMBRIX", "BBS/TEXT", "TMP"}) std::filesystem::create_directories(drive / dir);
  for (const char* file : {"DOORS/MEMBRIX/MEMBRIX.CFG", "BBS/TEXT/TIMEOUT.ANS", "COMMAND.COM", "AUTOEXEC.BAT"})
    std::ofstream(drive / file) << "x";
  setenv("VPC_DRIVE_C", drive.c_str(), 1);
  std::filesystem::current_path(drive / "DOORS");
  fuzz::StartHeadlessMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) CheckRedirections(text);
  else CheckPath(text, data[0] & 2);
  fuzz::CloseFilesLeftOpen();
  return 0;
}

#include "kit/core/session_files.h"

#include "kit/core/session_info.h"
#include "kit/core/shared_files.h"
#include "kit/core/text_helpers.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/text_file.h"
#include "platform/host/clock.h"
#include "platform/host/host_notice.h"

namespace kit {
namespace {

// The BBS may be writing a file at the very moment the door opens it: retry
// at once, a fixed number of times, and never wait.
constexpr int kOpenAttempts = 21;
constexpr std::size_t kBbsDirMax = 79;
constexpr uint8_t kHighestConference = 200;

bool EndsInSeparator(const ShortString& s) {
  return !s.empty() && (s[s.size() - 1] == '\\' || s[s.size() - 1] == '/');
}

// Reads the first record of `name` into `image`; false (image untouched) when
// the file is missing, stays locked, or holds less than one whole record, so
// that a half-read image is never taken for the BBS's and written back.
template <typename Image>
bool ReadWholeRecord(const ShortString& name, Image& image) {
  if (!FileExists(name)) return false;
  platform::RecordFile file;
  if (!OpenWithRetry(file, name, uint16_t(Image::kSize))) return false;
  Image read = image;
  int result = platform::ReadRecord(file, read.bytes.data());
  platform::Close(file);
  if (result != 0) return false;
  image = read;
  return true;
}

// The door file and the configuration file are looked for under names cut
// to kMaxDosName: in a directory with a longer DOS path they are never found
// and the call runs as a local one, which the caller cannot tell from a
// door that ignores them. The BBS's log says why.
[[gnu::cold]] void TellTheLogTheBbsDirIsTooLong(const ShortString& given) {
  platform::HostNotice("PCEXPRESS=" + std::string(given.view()) + " is longer than DOS lets the door use (" +
                       std::to_string(kMaxDosName - kSessionFileName) + " characters with the backslash after it): " +
                       "PCEDOOR.DA<n> and EXPRESS.CF<n> there are not read and the door runs as a local call");
}

}  // namespace

void LocateBbsDir() {
  ShortString given = platform::dos::GetEnv("PCEXPRESS");
  ShortString dir = given;
  if (!EndsInSeparator(dir)) dir += '\\';
  if (!given.empty() && dir.size() + kSessionFileName > kMaxDosName) TellTheLogTheBbsDirIsTooLong(given);
  dir.Truncate(kBbsDirMax);
  Session().BbsDir = dir;
}

ShortString DoorFileName() {
  ShortString name = Session().BbsDir;
  name += "PCEDOOR.DA";
  name += NumberText(Session().Node, 0);
  return name;
}

ShortString ConfigFileName() {
  ShortString name = Session().BbsDir;
  name += "EXPRESS.CF";
  name += NumberText(Session().Node, 0);
  return name;
}

bool OpenAttempts(platform::RecordFile& file, const ShortString& name, uint16_t recSize) {
  int result = 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    platform::Assign(file, name, recSize);
    result = platform::Reset(file);
    if (result == 0) return true;
  }
  return false;
}

bool OpenWithRetry(platform::RecordFile& file, const ShortString& name, uint16_t recSize) {
  SetFileShareMode(true, false);
  return OpenAttempts(file, name, recSize);
}

void ReadDoorFile() {
  SessionInfo& s = Session();
  if (!ReadWholeRecord(DoorFileName(), s.DoorRec)) return;
  s.AnsiEnabled = s.DoorRec.AnsiFlag() != 0;
  s.LocalMode = s.DoorRec.LocalFlag() != 0;
  s.StartTimeLeft = s.DoorRec.TimeLeft();
  s.TimeLimitOn = true;
  platform::DateTime now = platform::ClockNow();
  s.StartHour = uint16_t(now.hour);
  s.StartMinute = uint16_t(now.minute);
  s.DoorFileLoaded = true;
}

void ReadConfigFile() {
  SessionInfo& s = Session();
  if (!ReadWholeRecord(ConfigFileName(), s.ConfigRec)) return;
  s.ConfigFileLoaded = true;
}

void ReadConference(uint8_t n) {
  if (n > kHighestConference) return;
  SessionInfo& s = Session();
  ShortString name = s.BbsDir;
  name += "CONFER.CFG";
  platform::RecordFile file;
  if (!OpenWithRetry(file, name, uint16_t(ConferRecord::kSize))) return;
  if (n > 1) platform::IoCheck(platform::Seek(file, uint32_t(n - 1)));
  ConferRecord read = s.ConferenceRec;
  platform::IoCheck(platform::ReadRecord(file, read.bytes.data()));
  platform::IoCheck(platform::Close(file));
  s.ConferenceRec = read;
}

}  // namespace kit

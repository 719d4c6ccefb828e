#include "platform/dos/dos_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu/host_pump.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_registers.h"
#include "platform/dos/dos_vectors.h"

namespace platform::dos {
namespace {

// The directories of searches, by the id kept in a SearchRec.
std::vector<std::string>& SearchDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

// The search state a SearchRec carries in Fill.
constexpr uint8_t kSearchMagic[2] = {'V', 'S'};
struct SearchFill {
  char pattern[11];  // name and extension, blank padded, '?' for any character
  uint8_t attributes;
  uint16_t next;     // index of the next entry
  uint16_t dirId;    // index into DosState::searchDirs
};
// The two magic bytes and the 16 bytes of state take 18 of the 21 in Fill. The state sits at
// offset 2 and is moved with memcpy, so its alignment there does not matter.
static_assert(sizeof(SearchFill) + 2 <= sizeof(SearchRec::Fill));

constexpr std::size_t kMaxSearchDirs = 256;

uint16_t SearchDirId(const std::string& hostDir) {
  auto& dirs = SearchDirs();
  // A repeated search of the same directory gets its existing id, so the table grows only with
  // distinct paths.
  auto it = std::find(dirs.begin(), dirs.end(), hostDir);
  if (it != dirs.end()) return uint16_t(it - dirs.begin());
  if (dirs.size() >= kMaxSearchDirs) dirs.erase(dirs.begin());  // the oldest searches lapse
  dirs.push_back(hostDir);
  return uint16_t(dirs.size() - 1);
}

bool IsDosNameChar(unsigned char ch) {
  if (ch <= ' ' || ch == 127) return false;
  return std::string_view("\"*+,/:;<=>?[\\]|.").find(char(ch)) == std::string_view::npos;
}

// The blank-padded 11-character form of a name, false when it has no 8.3 form.
bool ElevenOf(std::string_view name, char out[11], bool isPattern) {
  std::memset(out, ' ', 11);
  // The split is at the first dot, so a second one ends up in the extension and is refused:
  // "A.B.C" has the extension "B.C". A host name such as ".profile" has an empty base and is
  // refused too.
  auto dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos)
    return false;
  auto fill = [&](std::string_view part, char* to, std::size_t width) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      unsigned char ch = static_cast<unsigned char>(part[i]);
      if (isPattern && ch == '*') {
        std::memset(to + i, '?', width - i);
        return true;
      }
      if (!(isPattern && ch == '?') && !IsDosNameChar(ch)) return false;
      to[i] = char(std::toupper(ch));
    }
    return true;
  };
  // "*.*" gives eleven '?', which also match the padding blanks, so names without an extension are
  // found as well.
  return fill(base, out, 8) && fill(ext, out + 8, 3);
}

struct FoundEntry {
  std::string name;  // 8.3, upper case
  uint8_t attr = 0;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
};

// Packs local time with seconds in steps of two: 13:45:30 becomes 13 << 11 | 45 << 5 | 15, which
// is 6DAFh. A time before 1980 becomes midnight on 1 January 1980.
void PackTime(time_t when, uint16_t& time, uint16_t& date) {
  tm local{};
  localtime_r(&when, &local);
  if (local.tm_year < 80) {  // DOS dates start in 1980
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  time = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  date = uint16_t(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// The entries of a directory that a search finds, in name order. Names
// without an 8.3 form are not seen from DOS; "." and ".." are left out.
std::vector<FoundEntry> Matches(const std::string& hostDir, const char pattern[11], uint8_t attributes) {
  std::vector<FoundEntry> found;
  DIR* dir = opendir(hostDir.c_str());
  // A directory that cannot be opened looks empty, which the caller reports as no more files.
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    char eleven[11];
    if (!ElevenOf(name, eleven, false)) continue;
    bool matches = true;
    for (int i = 0; i < 11 && matches; ++i) matches = pattern[i] == '?' || pattern[i] == eleven[i];
    if (!matches) continue;
    std::string hostPath = (hostDir == "/" ? "" : hostDir) + "/" + std::string(name);
    struct stat st;
    // stat follows symbolic links, so a link shows its target's type and size, and a dangling link
    // or a file deleted since readdir is skipped.
    if (stat(hostPath.c_str(), &st) != 0) continue;
    FoundEntry e;
    if (S_ISDIR(st.st_mode)) {
      e.attr = kAttrDirectory;
      // A directory nobody may write to is DOS's read-only one (root included,
      // who may write anyway: the mode says what the sysop meant).
      if ((st.st_mode & 0222) == 0 || access(hostPath.c_str(), W_OK) != 0) e.attr |= kAttrReadOnly;
    } else {
      e.attr = kAttrArchive;
      if (access(hostPath.c_str(), W_OK) != 0) e.attr |= kAttrReadOnly;
      // The DOS size field has 32 bits; a file of 5 GB is shown as FFFFFFFFh instead of its size
      // modulo 4 GB.
      e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(st.st_size);
    }
    // Hidden, system and directory entries only when the search asks for them.
    if ((e.attr & (kAttrHidden | kAttrSystem | kAttrDirectory)) & ~attributes) continue;
    std::string upper(name);
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    e.name = upper;
    PackTime(st.st_mtime, e.time, e.date);
    found.push_back(e);
  }
  closedir(dir);
  // The platform's command processor is listed without a look at a host file: its size stays 0,
  // and time 0 makes PackTime give it the 1980 date. It must be added before the sort to get its
  // place in name order.
  std::string commandProcessor = (hostDir == "/" ? "" : hostDir) + "/COMMAND.COM";
  const char kCommandEleven[] = "COMMAND COM";
  bool commandMatches = true;
  for (int i = 0; i < 11 && commandMatches; ++i) commandMatches = pattern[i] == '?' || pattern[i] == kCommandEleven[i];
  if (commandMatches && IsPlatformCommandProcessor(commandProcessor)) {
    FoundEntry e;
    e.attr = kAttrArchive | kAttrReadOnly;
    e.name = "COMMAND.COM";
    PackTime(0, e.time, e.date);
    found.push_back(e);
  }
  // readdir promises no order, and the record keeps only an index, so the sort is what gives that
  // index a meaning from one call to the next.
  std::sort(found.begin(), found.end(), [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  return found;
}

}  // namespace

uint16_t FindNext(SearchRec& rec) {
  PlatformEntry();
  SearchFill fill;
  // A record that FindFirst never filled lacks the magic and ends here, before its bytes are taken
  // as a state.
  if (std::memcmp(rec.Fill, kSearchMagic, 2) != 0) return kErrNoMoreFiles;
  std::memcpy(&fill, rec.Fill + 2, sizeof fill);
  auto& dirs = SearchDirs();
  if (fill.dirId >= dirs.size()) return kErrNoMoreFiles;
  std::vector<FoundEntry> found = Matches(dirs[fill.dirId], fill.pattern, fill.attributes);
  if (fill.next >= found.size()) return kErrNoMoreFiles;
  const FoundEntry& e = found[fill.next];
  // The advanced position goes back into the caller's record only, so a copy made before this call
  // goes on from the earlier entry.
  ++fill.next;
  std::memcpy(rec.Fill + 2, &fill, sizeof fill);
  rec.Attr = e.attr;
  rec.Time = e.time;
  rec.Date = e.date;
  rec.Size = e.size;
  rec.Name = ShortString(e.name);
  return 0;
}

uint16_t FindFirst(const ShortString& pattern, uint16_t attributes, SearchRec& rec) {
  PlatformEntry();
  std::string text = DosName(pattern);
  std::size_t cut = text.find_last_of("\\/");
  // With no slash, a drive colon ends the directory part: "C:*.TXT" splits into "C:" and "*.TXT".
  if (cut == std::string::npos && text.size() >= 2 && text[1] == ':') cut = 1;
  std::string dirPart = cut == std::string::npos ? "" : text.substr(0, cut + 1);
  std::string namePart = cut == std::string::npos ? text : text.substr(cut + 1);
  // This comes before the path is resolved, so a drive that is not ready gives the critical-error
  // result and not path not found.
  if (uint16_t error = CheckDriveReady(text)) return error;
  DrivePath where = ResolvePath(dirPart);
  if (!where.ok || !IsHostDirectory(where.hostPath)) return kErrPathNotFound;
  SearchFill fill{};
  // Failures up to here leave the caller's record as it was. A search for the volume label alone
  // finds nothing.
  if (attributes == kAttrVolume || !ElevenOf(namePart, fill.pattern, true)) return kErrNoMoreFiles;
  fill.attributes = uint8_t(attributes);
  fill.next = 0;
  fill.dirId = SearchDirId(where.hostPath);
  std::memset(rec.Fill, 0, sizeof rec.Fill);
  std::memcpy(rec.Fill, kSearchMagic, 2);
  std::memcpy(rec.Fill + 2, &fill, sizeof fill);
  return FindNext(rec);
}

namespace {

// Where the disk transfer area lies until the program sets its own: the DOS
// communication area, which nothing else of the machine uses.
constexpr FarPtr kDefaultDta{0x0050, 0x0080};

FarPtr& Dta() {
  static FarPtr dta = kDefaultDta;
  return dta;
}

// The disk transfer area after a search: the state always (so a failed first
// search makes the next fail too), the entry when there is one.
void WriteDta(FarPtr dta, const SearchRec& rec, bool withState) {
  uint8_t area[43] = {};
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = *RealAt(dta.seg, uint16_t(dta.ofs + i));
  if (withState) std::memcpy(area, rec.Fill, sizeof rec.Fill);
  if (!rec.Name.empty()) {
    area[21] = rec.Attr;
    area[22] = uint8_t(rec.Time);
    area[23] = uint8_t(rec.Time >> 8);
    area[24] = uint8_t(rec.Date);
    area[25] = uint8_t(rec.Date >> 8);
    for (int i = 0; i < 4; ++i) area[26 + i] = uint8_t(rec.Size >> (8 * i));
    std::memset(area + 30, 0, 13);
    std::memcpy(area + 30, rec.Name.data(), std::min<std::size_t>(rec.Name.size(), 12));
  }
  for (std::size_t i = 0; i < sizeof area; ++i) *RealAt(dta.seg, uint16_t(dta.ofs + i)) = area[i];
}

// 4Eh and 4Fh: the search's state comes from the transfer area and goes back there.
void SearchThroughDta(Registers& r, bool first) {
  SearchRec rec;
  FarPtr dta = Dta();
  std::memcpy(rec.Fill, RealAt(dta.seg, dta.ofs), sizeof rec.Fill);
  uint16_t error = first ? FindFirst(AsciizAt(r.ds, r.dx), r.cx, rec) : FindNext(rec);
  WriteDta(dta, rec, first || !error);
  Finish(r, error, 0);
}

}  // namespace

void SetTransferAreaCall(Registers& r) { Dta() = FarPtr{r.ds, r.dx}; }

void GetTransferAreaCall(Registers& r) {
  r.es = Dta().seg;
  r.bx = Dta().ofs;
}

void FindFirstCall(Registers& r) { SearchThroughDta(r, true); }

void FindNextCall(Registers& r) { SearchThroughDta(r, false); }

void ResetSearch() {
  SearchDirs().clear();
  Dta() = kDefaultDta;
}

}  // namespace platform::dos

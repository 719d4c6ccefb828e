#include "kit/sysop/shell.h"

#include <algorithm>
#include <cctype>

#include "comm/timer.h"
#include "kit/core/session_info.h"
#include "kit/sysop/dos_calls.h"
#include "kit/sysop/swap.h"
#include "kit/term/output_channel.h"
#include "platform/cpu/interrupts.h"
#include "platform/dos/dos_directories.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_search.h"

namespace kit {
namespace {

namespace fl = path_flags;
namespace er = path_error;

// The characters that end a file name in a command line.
constexpr std::string_view kSeparators = ";,=+/\"[]|<> \t";
constexpr std::size_t kMaxArguments = 128;
constexpr std::size_t kMaxDirectory = 66;
constexpr std::size_t kMaxSwapDirectory = 81;
constexpr uint8_t kCriticalErrorVector = 0x24;
constexpr uint16_t kSearchAll = platform::dos::kAttrHidden | platform::dos::kAttrSystem |
                                platform::dos::kAttrDirectory;

// The table: slots of a length byte and up to 255 characters; room for this
// many more than the DOS environment brought, so a few PutEnvironment calls
// need no larger block.
constexpr uint16_t kSlotBytes = 256;
constexpr uint16_t kSpareSlots = 16;
constexpr uint16_t kParagraphsPerSlot = kSlotBytes / 16;
// ShellState::hostEntries of a slot the door has written.
constexpr int16_t kChangedSlot = -1;

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }
bool IsSeparator(char ch) { return kSeparators.find(ch) != std::string_view::npos; }
char Upper(char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; }

ShortString UpperText(ShortString text) {
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = Upper(text[i]);
  return text;
}

void DropLeadingBlanks(ShortString& text) {
  std::size_t n = 0;
  while (n < text.size() && IsBlank(text[n])) ++n;
  text.erase(0, n);
}

// NAME= of an entry, upper-cased, compared with another name.
bool NameMatches(const ShortString& entry, const ShortString& name) {
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (Upper(entry[i]) != Upper(name[i])) return false;
  return true;
}

// ---- the environment table in its DOS block ----

ShortString ReadSlot(uint16_t slot) {
  ShellState& s = Shell();
  uint16_t ofs = uint16_t(slot * kSlotBytes);
  uint8_t length = platform::PeekByte(s.tableSegment, ofs);
  ShortString text;
  for (uint8_t i = 0; i < length; ++i) text.push_back(char(platform::PeekByte(s.tableSegment, uint16_t(ofs + 1 + i))));
  return text;
}

void WriteSlot(uint16_t slot, const ShortString& text) {
  ShellState& s = Shell();
  uint16_t ofs = uint16_t(slot * kSlotBytes);
  platform::PokeByte(s.tableSegment, ofs, uint8_t(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) platform::PokeByte(s.tableSegment, uint16_t(ofs + 1 + i), text.Byte(i));
}

// The strings of the program's DOS environment block, in order, whole: an
// entry may be longer than a table slot holds.
bool DosEnvironmentStrings(std::vector<std::string>& strings) {
  uint16_t prefix = dos_calls::PrefixSegment();
  if (prefix == 0) return false;
  uint16_t env = platform::PeekWord(prefix, 0x2C);
  if (env == 0) return false;
  // DOS limits the block to 32 KB; a block without its final zero ends there.
  uint16_t ofs = 0;
  while (ofs < 0x8000 && platform::PeekByte(env, ofs) != 0) {
    std::string text;
    while (ofs < 0x8000) {
      uint8_t ch = platform::PeekByte(env, ofs++);
      if (ch == 0) break;
      text.push_back(char(ch));
    }
    strings.push_back(std::move(text));
  }
  return true;
}

bool BuildTable() {
  ShellState& s = Shell();
  if (s.tableSegment) return true;
  std::vector<std::string> strings;
  if (!DosEnvironmentStrings(strings)) return false;
  uint16_t slots = uint16_t(std::min<std::size_t>(strings.size() + kSpareSlots, 0x0FFF / kParagraphsPerSlot));
  uint16_t segment = 0, largest = 0;
  if (dos_calls::Allocate(uint16_t(slots * kParagraphsPerSlot), segment, largest) != 0) return false;
  s.tableSegment = segment;
  s.tableSlots = slots;
  s.hostEntries.assign(slots, kChangedSlot);
  for (uint16_t i = 0; i < slots; ++i) {
    WriteSlot(i, i < strings.size() ? ShortString(strings[i]) : ShortString());
    if (i < strings.size()) s.hostEntries[i] = int16_t(i);
  }
  return true;
}

// A slot for a new entry: the first empty one after the last in use, so the
// order of the entries stays; the block grows when every slot is taken.
int FreeSlotAtEnd() {
  ShellState& s = Shell();
  int last = -1;
  for (uint16_t i = 0; i < s.tableSlots; ++i)
    if (!ReadSlot(i).empty()) last = i;
  if (last + 1 < s.tableSlots) return last + 1;
  uint16_t largest = 0;
  uint16_t more = uint16_t(s.tableSlots + kSpareSlots);
  if (dos_calls::Resize(s.tableSegment, uint16_t(more * kParagraphsPerSlot), largest) != 0) return -1;
  for (uint16_t i = s.tableSlots; i < more; ++i) WriteSlot(i, ShortString());
  s.tableSlots = more;
  s.hostEntries.resize(more, kChangedSlot);
  return last + 1;
}

// ---- paths ----

// Records a critical error and tells DOS to ignore it, so DOS does not stop
// to ask the sysop "Abort, Retry, Ignore" in the middle of a path search.
void CriticalErrorHandler(platform::Registers& r) {
  Shell().criticalError = true;
  r.set_al(0);
}

platform::FarPtr CriticalErrorEntry() {
  ShellState& s = Shell();
  if (s.criticalErrorHandler.IsNull()) s.criticalErrorHandler = platform::InstallHandler(CriticalErrorHandler);
  return s.criticalErrorHandler;
}

// The drive's current directory and the critical-error vector, put back at
// the end of a resolution whichever way it ends.
class PathGuard {
 public:
  PathGuard() : savedVector_(platform::GetIntVec(kCriticalErrorVector)) {
    Shell().criticalError = false;
    platform::SetIntVec(kCriticalErrorVector, CriticalErrorEntry());
  }
  ~PathGuard() { platform::SetIntVec(kCriticalErrorVector, savedVector_); }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  platform::FarPtr savedVector_;
};

int16_t Checked(int16_t result) { return Shell().criticalError ? er::kCriticalError : result; }

bool HasWildcards(const ShortString& text) { return text.contains('*') || text.contains('?'); }

// Splits the last component into name and extension.
int16_t SplitName(const ShortString& component, PathParts& parts) {
  std::size_t dot = component.find('.');
  if (dot == std::string_view::npos) {
    parts.name = component.substr(0, 8);
    return 0;
  }
  if (dot == 0 || component.find('.', dot + 1) != std::string_view::npos) return er::kBadName;
  parts.name = component.substr(0, std::min<std::size_t>(dot, 8));
  ShortString extension = component.substr(dot + 1, 3);
  if (!extension.empty()) parts.extension = "." + extension;
  return 0;
}

// Makes the directory absolute by changing into it and reading it back.
int16_t AbsoluteDirectory(uint8_t drive, PathParts& parts) {
  namespace dos = platform::dos;
  ShortString saved;
  if (dos::GetCurrentDirectory(uint8_t(drive + 1), saved) != 0) return er::kNoCurrentDirectory;
  if (!parts.directory.empty()) {
    ShortString target = parts.directory;
    if (target.size() > 1) target.pop_back();  // "\DIR\" -> "\DIR", the root stays "\"
    if (dos::ChangeDirectory(parts.drive + target) != 0) return er::kNoSuchDirectory;
    ShortString now;
    uint16_t error = dos::GetCurrentDirectory(uint8_t(drive + 1), now);
    dos::ChangeDirectory(parts.drive + "\\" + saved);
    if (error) return er::kNoCurrentDirectory;
    saved = now;
  }
  parts.directory = "\\" + UpperText(saved);
  if (parts.directory.size() > 1) parts.directory += "\\";
  return 0;
}

// The attribute of the directory part itself (a path without a name).
int16_t DirectoryAttribute(const PathParts& parts) {
  if (parts.directory == "\\") return fl::kIsDirectory;
  ShortString target = parts.drive + parts.directory;
  target.pop_back();
  uint16_t attributes = 0;
  if (platform::dos::GetAttributes(target, attributes) != 0) return 0;
  return int16_t(attributes << 8);
}

// A program file: it exists and is no directory.
bool IsProgramFile(const ShortString& path) {
  platform::dos::SearchRec rec;
  if (platform::dos::FindFirst(path, platform::dos::kAttrHidden | platform::dos::kAttrSystem, rec) != 0)
    return false;
  return (rec.Attr & platform::dos::kAttrDirectory) == 0;
}

// Steps 2 and 3 of the search in one directory: the name as given, or with
// .COM, .EXE and .BAT in that order.
int16_t ProgramIn(const PathParts& parts, ShortString& found) {
  ShortString base = parts.Full();
  if (!parts.extension.empty()) {
    if (!IsProgramFile(base)) return 0;
    found = base;
    return UpperText(parts.extension) == ".BAT" ? 2 : 1;
  }
  static constexpr struct { const char* extension; int16_t kind; } kTries[] = {
      {".COM", 1}, {".EXE", 1}, {".BAT", 2}};
  for (const auto& t : kTries) {
    if (IsProgramFile(base + t.extension)) {
      found = base + t.extension;
      return t.kind;
    }
  }
  return 0;
}

// DOS 2 cannot make up a name: ZORBEX.SWP in the directory, counted up from
// its last letter while such a file exists.
ShortString DosTwoSwapName(const ShortString& directory) {
  ShortString name = directory + "ZORBEX.SWP";
  std::size_t pos = name.size() - 1;
  std::size_t first = directory.size();
  while (IsProgramFile(name)) {
    if (uint8_t(name[pos]) >= 'Z' && pos > first) {
      --pos;
      if (name[pos] == '.' && pos > first) --pos;
    }
    name[pos] = char(name[pos] + 1);
  }
  return name;
}

// With the port's interrupt handling off, what waits in its transmit ring
// stays there until after the shell, and the purge then throws it away: the
// caller would never read that the sysop has left. A dead line does not hold
// the sysop up for long.
void WaitForOutputToLeave(const comm::PortPtr& port) {
  constexpr int32_t kMostTicks = 55;  // three seconds
  constexpr uint8_t kTransmitterEmpty = 0x40;  // line status: nothing left to send
  if (!port) return;
  comm::TickTimer timer;
  comm::TimerStartTicks(timer, kMostTicks);
  // The ring first, then the chip: its transmitter is empty only when the
  // last byte has left for the line.
  auto gone = [&port] { return port->OutCount == 0 && (comm::PortLineStatus(port) & kTransmitterEmpty); };
  while (!gone() && !comm::TimerExpired(timer)) ReleaseTimeSlice();
}

}  // namespace

ShellState& Shell() {
  static ShellState state;
  return state;
}

void ResetShell() {
  ShellState& s = Shell();
  if (s.tableSegment) dos_calls::Free(s.tableSegment);
  platform::FarPtr handler = s.criticalErrorHandler;
  s = ShellState{};
  s.criticalErrorHandler = handler;
}

void ShellStartup() {
  ResetShell();
  CriticalErrorEntry();
}

std::vector<ShortString> EnvironmentSlots() {
  std::vector<ShortString> slots;
  for (uint16_t i = 0; i < Shell().tableSlots; ++i) slots.push_back(ReadSlot(i));
  return slots;
}

void PutEnvironment(const ShortString& given) {
  if (!BuildTable()) return;
  std::size_t eq = given.find('=');
  if (eq == std::string_view::npos) return;
  ShortString entry = given;
  for (std::size_t i = 0; i <= eq; ++i) entry[i] = Upper(entry[i]);
  ShortString name = entry.substr(0, eq);
  bool hasValue = entry.size() > eq + 1;
  ShellState& s = Shell();
  for (uint16_t i = 0; i < s.tableSlots; ++i) {
    if (!NameMatches(ReadSlot(i), name)) continue;
    WriteSlot(i, hasValue ? entry : ShortString());
    s.hostEntries[i] = kChangedSlot;
    return;
  }
  if (!hasValue) return;
  int slot = FreeSlotAtEnd();
  if (slot >= 0) WriteSlot(uint16_t(slot), entry);
}

ShortString GetEnvironment(const ShortString& name) {
  ShellState& s = Shell();
  if (!s.tableSegment) return platform::dos::GetEnv(name.view());
  for (uint16_t i = 0; i < s.tableSlots; ++i) {
    ShortString entry = ReadSlot(i);
    if (NameMatches(entry, name)) return entry.substr(name.size() + 1);
  }
  return {};
}

int32_t BuildEnvironmentBlock() {
  ShellState& s = Shell();
  if (!s.tableSegment) return 0;
  // A slot the door never changed stands for its DOS string, which reaches
  // the child as the host had it: a PATH of pyenv, nvm or snap is longer than
  // a slot, and cut it would leave the sysop's shell without its commands.
  std::vector<std::string> dos;
  DosEnvironmentStrings(dos);
  std::vector<std::string> strings;
  std::size_t bytes = 1;
  for (uint16_t i = 0; i < s.tableSlots; ++i) {
    ShortString slot = ReadSlot(i);
    if (slot.empty()) continue;
    int16_t entry = s.hostEntries[i];
    strings.push_back(entry != kChangedSlot && std::size_t(entry) < dos.size() ? dos[std::size_t(entry)]
                                                                               : std::string(slot.view()));
    bytes += strings.back().size() + 1;
  }
  uint16_t segment = 0, largest = 0;
  if (dos_calls::Allocate(uint16_t((bytes + 15) / 16), segment, largest) != 0) return -1;
  uint32_t at = uint32_t(segment) * 16;
  auto put = [&at](uint8_t byte) {
    platform::PokeByte(uint16_t(at >> 4), uint16_t(at & 15), byte);
    ++at;
  };
  for (const std::string& text : strings) {
    for (char ch : text) put(uint8_t(ch));
    put(0);
  }
  put(0);
  return segment;
}

int16_t ResolvePath(const ShortString& given, bool keepDirectoryAsName, PathParts& parts) {
  namespace dos = platform::dos;
  PathGuard guard;
  parts = PathParts{};
  ShortString path = given;
  int16_t flags = 0;
  uint8_t drive = 0;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = Upper(path[0]);
    if (uint8_t(letter) < 'A' || uint8_t(letter) > 'A' + 31) return er::kBadDrive;
    drive = uint8_t(letter - 'A');
    flags |= fl::kDrive;
    path.erase(0, 2);
  } else {
    drive = dos::GetCurrentDrive();
  }
  parts.drive = ShortString(1, char('A' + drive)) + ":";

  std::size_t cut = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/') cut = i + 1;
  parts.directory = path.substr(0, cut);
  for (std::size_t i = 0; i < parts.directory.size(); ++i)
    if (parts.directory[i] == '/') parts.directory[i] = '\\';
  ShortString component = path.substr(cut);
  if (component == "." || component == "..") {  // a directory, however it is written
    parts.directory += component + "\\";
    component.clear();
  }
  if (!parts.directory.empty()) flags |= fl::kDirectory;
  if (parts.directory.size() > kMaxDirectory) return er::kDirectoryTooLong;
  if (int16_t error = SplitName(component, parts)) return error;
  if (HasWildcards(parts.name) || HasWildcards(parts.extension)) flags |= fl::kWildcards;
  if (!parts.extension.empty()) flags |= fl::kExtension;
  if (!parts.name.empty()) flags |= fl::kName;
  parts.name = UpperText(parts.name);
  parts.extension = UpperText(parts.extension);

  if (int16_t error = AbsoluteDirectory(drive, parts)) return Checked(error);
  if (parts.name.empty()) return Checked(int16_t(flags | DirectoryAttribute(parts)));

  dos::SearchRec rec;
  if (dos::FindFirst(parts.Full(), kSearchAll, rec) == 0) {
    if (!(rec.Attr & dos::kAttrDirectory)) {
      flags |= fl::kFileExists | int16_t(rec.Attr << 8);
    } else if (!keepDirectoryAsName && !(flags & fl::kWildcards)) {
      parts.directory += parts.name + parts.extension + "\\";
      parts.name.clear();
      parts.extension.clear();
      flags = int16_t((flags & ~(fl::kExtension | fl::kName | fl::kFileExists)) | fl::kDirectory |
                      (rec.Attr << 8));
    }
  }
  return Checked(flags);
}

int16_t FindProgram(ShortString& name) {
  if (name.empty()) {
    if (Shell().commandProcessor.empty()) return er::kNoCommandProcessor;
    name = Shell().commandProcessor;
    return 3;
  }
  PathParts parts;
  int16_t flags = ResolvePath(name, false, parts);
  if (flags < 0) return flags;
  if ((flags & fl::kWildcards) || !(flags & fl::kName)) return er::kBadName;
  ShortString found;
  int16_t kind = ProgramIn(parts, found);
  if (kind == 0 && !(flags & (fl::kDrive | fl::kDirectory))) {
    ShortString searchPath = GetEnvironment("PATH");
    ShortString file = parts.name + parts.extension;
    std::size_t start = 0;
    while (kind == 0 && start <= searchPath.size()) {
      std::size_t end = searchPath.find(';', start);
      if (end == std::string_view::npos) end = searchPath.size();
      ShortString element = searchPath.substr(start, end - start);
      start = end + 1;
      if (element.empty()) continue;
      char last = element[element.size() - 1];
      if (last != '\\' && last != '/') element += "\\";
      PathParts there;
      if (ResolvePath(element + file, false, there) < 0) continue;
      kind = ProgramIn(there, found);
    }
  }
  if (kind > 0) name = found;
  return kind;
}

void FindCommandProcessor() {
  ShellState& s = Shell();
  if (!s.commandProcessor.empty()) return;
  ShortString path = GetEnvironment("COMSPEC");
  ShortString arguments;
  int16_t kind = 0;
  if (!path.empty()) {
    DropLeadingBlanks(path);
    for (std::size_t i = 0; i < path.size(); ++i) {
      // The first character of a path may be a backslash, and "\" is no separator.
      if (!IsSeparator(path[i])) continue;
      arguments = path.substr(i, kMaxArguments);
      DropLeadingBlanks(arguments);
      if (!arguments.empty()) arguments += " ";
      path.Truncate(i);
      break;
    }
    kind = FindProgram(path);
  }
  if (kind < 0) {  // a COMSPEC that is wrong, not merely absent: say so by having none
    s.commandProcessor.clear();
    s.commandArguments.clear();
    return;
  }
  if (kind == 0) {
    path = "COMMAND.COM";
    arguments.clear();
    if (FindProgram(path) <= 0) path.clear();
  }
  s.commandProcessor = path;
  s.commandArguments = path.empty() ? ShortString() : arguments;
}

bool FindSwapDirectory(ShortString& directory) {
  ShortString candidates[] = {GetEnvironment("TMP"), GetEnvironment("TEMP"), ".\\", "\\"};
  for (ShortString& candidate : candidates) {
    candidate.Truncate(kMaxSwapDirectory);
    if (candidate.empty()) continue;
    PathParts parts;
    int16_t flags = ResolvePath(candidate, false, parts);
    if (flags < 0 || !(flags & fl::kIsDirectory) || (flags & fl::kReadOnly)) continue;
    if (!parts.name.empty()) continue;  // a file of that name, not a directory
    directory = parts.drive + parts.directory;
    return true;
  }
  return false;
}

uint16_t ParseRedirections(ShortString& parameters, Redirections& out) {
  std::size_t lt = parameters.find('<'), gt = parameters.find('>');
  std::size_t first = std::min(lt, gt);
  if (first == std::string_view::npos) return 0;
  std::size_t pos = first;
  auto at = [&](std::size_t i) { return i < parameters.size() ? parameters[i] : '\0'; };
  while (at(pos) == '<' || at(pos) == '>') {
    ShortString* target = &out.input;
    bool append = false;
    if (at(pos++) == '>') {
      target = &out.output;
      if (at(pos) == '>') {
        append = true;
        ++pos;
      } else if (at(pos) == '&') {
        target = &out.error;
        ++pos;
        if (at(pos) == '>') {
          append = true;
          ++pos;
        }
      }
    }
    while (IsBlank(at(pos))) ++pos;
    std::size_t start = pos;
    while (pos < parameters.size() && !IsSeparator(parameters[pos])) ++pos;
    if (pos == start || !target->empty()) return exec_result::kRedirection;
    *target = parameters.substr(start, pos - start);
    if (target == &out.output) out.appendOutput = append;
    if (target == &out.error) out.appendError = append;
    while (IsBlank(at(pos))) ++pos;
  }
  parameters.Truncate(first);
  return 0;
}

uint16_t ExecSwapped(ShortString program, ShortString parameters, uint16_t flags, uint16_t needed,
                     bool passEnvironment) {
  namespace sf = swap_flags;
  ShellState& s = Shell();
  Swap().childRan = false;
  FindCommandProcessor();
  int16_t kind = FindProgram(program);
  if (kind <= 0) return uint16_t(exec_result::kProgramNotFound + (kind < 0 ? -kind : 0));
  if (kind == 2 || kind == 3) {
    if (s.commandProcessor.empty()) return exec_result::kNoCommandProcessor;
    ShortString arguments = s.commandArguments;
    if (kind == 2) arguments += "/c " + program + " ";
    parameters = arguments + parameters;
    program = s.commandProcessor;
  }

  Redirections redirections;
  if (uint16_t error = ParseRedirections(parameters, redirections)) return error;

  uint16_t environment = 0;
  if (passEnvironment) {
    int32_t block = BuildEnvironmentBlock();
    if (block < 0) return exec_result::kNoEnvironmentMemory;
    environment = uint16_t(block);
  }
  auto release = [&] {
    if (environment) dos_calls::Free(environment);
  };

  int16_t method = swap_method::kNone;
  ShortString swapName;
  if (flags == 0) {
    method = swap_method::kEndAfterChild;
  } else if (needed >= dos_calls::LargestFreeBlock()) {
    if (flags & sf::kFile) {
      if (!FindSwapDirectory(swapName)) flags &= uint16_t(~sf::kFile);
      else if ((dos_calls::Version() & 0xFF) >= 3) flags |= sf::kDosMadeName;
      else swapName = DosTwoSwapName(swapName);
    }
    if (flags != 0) {
      if (!environment) flags |= sf::kKeepEnvironment;
      method = PrepareSwap(flags, swapName);
      if (method < 0) {
        release();
        return uint16_t(0x0100 - method);
      }
    }
  }
  // The platform's run-time support hooks no vectors of the PC at start
  // (host signals stand for Ctrl-Break and Ctrl-C), so there is nothing of
  // its own to hand back to DOS around the child.
  uint16_t result = SwapAndExec(method, program, parameters, environment, redirections);
  release();
  return result;
}

int16_t RunShell(const ShortString& command) {
  SessionInfo& session = Session();
  ShellState& s = Shell();
  if (!session.LocalMode) {
    WaitForOutputToLeave(session.SessionPort);
    comm::PortSaveState(session.SessionPort, s.ShellPortSave);
    comm::PortDeactivate(session.SessionPort, true);
  }
  ShortString parameters = command.empty() ? ShortString() : "/C " + command;
  uint16_t result = ExecSwapped("", parameters, kShellSwapFlags, 0xFFFF, true);
  if (!session.LocalMode) {
    comm::PortRestoreState(session.SessionPort, s.ShellPortSave);
    comm::PortActivate(session.SessionPort, true);
  }
  return int16_t(result);
}

}  // namespace kit

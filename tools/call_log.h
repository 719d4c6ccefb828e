// One line per call for the sysop: when it began, the node, the caller, the
// kind of line, how it ended (the exit code and, in words, what the door's end
// note says: time up, carrier lost, the sysop's hang-up, a run-time error with
// its number and text) and the minutes it took. membrix-run writes it to its
// standard error, which a BBS shows in its own log, and, with --log FILE,
// appends it to a file every node shares: each line in one write at the
// file's end (O_APPEND), so lines of nodes that end together never mix.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

struct CallEntry {
  std::time_t start = 0;
  std::optional<int> node;
  std::string user;  // code page 437, as the door record holds it
  std::string line;  // local, fd, stdio, tcp, unix or tty
};

// `2026-12-22T12:00:00 node=3 user="John Doe" line=fd exit=0 end="time up" minutes=7`:
// the user in UTF-8, a quote or a backslash in it after a backslash.
std::string CallLogLine(const CallEntry& entry, int exitCode, std::string_view end, int minutes);

// How the door ended, in words: its end note's (the line the door wrote to
// VPC_END_NOTE: the exit code, then the words), else what its wait status
// says.
std::string DoorEndWords(int waitStatus, std::string_view note);

// Where the door writes its end note for this call: `call-end` in the node
// directory, as an absolute path; a note an earlier call left there is
// removed, since it is not this call's.
std::string FreshEndNote(const std::string& nodeDirectory);
// What the door left in its end note (empty when it left none), which is then gone.
std::string TakeEndNote(const std::string& path);

// The door's VPC_COM1 as a kind of line (its target without the details).
std::string LineKind(bool local, std::string_view com1);

// Appends one line to the log file, creating it (0640) when missing.
bool AppendCallLog(const std::string& path, std::string_view line, std::string& error);

class CallLog {
 public:
  // The call starts now; `file` is --log.
  explicit CallLog(std::optional<std::string> file);
  CallEntry& Entry() { return entry_; }
  // The line for the call as it ended; also to standard error when `toStderr`.
  // False, with `error` set, when the log file cannot be written.
  bool Write(int exitCode, std::string_view end, bool toStderr, std::string& error) const;

 private:
  std::optional<std::string> file_;
  CallEntry entry_;
  std::chrono::steady_clock::time_point began_;
};

}  // namespace tools

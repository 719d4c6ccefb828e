/*
 * Builds the one-line record of a call and appends it to a log file. A CallLog takes the time when
 * it is constructed, its entry is filled in through Entry, and Write works out the minutes,
 * formats the line and passes it to standard error and the file as asked. FreshEndNote has to run
 * before the door and TakeEndNote after it; DoorEndWords then weighs the note against the wait
 * status.
 */
#include "tools/call_log.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "tools/dos_text.h"

namespace tools {
namespace {

constexpr int kSecondsPerMinute = 60;

std::string LocalTime(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

// What an exit code means when the door left no words of its own.
std::string CodeWords(int code) {
  switch (code) {
    case 0: return "normal end";
    case 99: return "carrier lost";
  }
  return "exit " + std::to_string(code);
}

}  // namespace

std::string CallLogLine(const CallEntry& entry, int exitCode, std::string_view end, int minutes) {
  std::string line = LocalTime(entry.start);
  line += " node=" + (entry.node ? std::to_string(*entry.node) : std::string("-"));
  line += " user=" + QuotedText(Cp437ToUtf8(entry.user));
  line += " line=" + (entry.line.empty() ? std::string("-") : entry.line);
  line += " exit=" + std::to_string(exitCode);
  line += " end=" + QuotedText(end);
  line += " minutes=" + std::to_string(minutes);
  return line;
}

std::string DoorEndWords(int waitStatus, std::string_view note) {
  // A death by signal outranks the note, which cannot tell of it.
  if (WIFSIGNALED(waitStatus)) {
    int signo = WTERMSIG(waitStatus);
    return "killed by signal " + std::to_string(signo) + " (" + sigabbrev_np(signo) + ")";
  }
  while (!note.empty() && (note.back() == '\n' || note.back() == '\r')) note.remove_suffix(1);
  // The exit code before the first space is dropped: "99 carrier lost" gives "carrier lost". A
  // note with no words after it falls back to the wait status.
  std::size_t space = note.find(' ');
  if (space != std::string_view::npos && space + 1 < note.size()) return std::string(note.substr(space + 1));
  return CodeWords(WEXITSTATUS(waitStatus));
}

std::string FreshEndNote(const std::string& nodeDirectory) {
  std::string path = std::filesystem::absolute(nodeDirectory + "/call-end").string();
  unlink(path.c_str());
  return path;
}

std::string TakeEndNote(const std::string& path) {
  std::string note, ignored;
  // A missing note is no error here: the string just stays empty.
  ReadWholeFile(path, note, ignored);
  unlink(path.c_str());
  return note;
}

std::string LineKind(bool local, std::string_view com1) {
  if (local) return "local";
  return std::string(com1.substr(0, com1.find_first_of(":,")));
}

bool AppendCallLog(const std::string& path, std::string_view line, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0) {
    error = "cannot write the call log " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string whole(line);
  whole += '\n';
  // One write: the kernel puts it at the end of the file as one piece.
  ssize_t n;
  while ((n = write(fd, whole.data(), whole.size())) < 0 && errno == EINTR) {
  }
  // Kept now, since close may set errno itself.
  int writeError = errno;
  close(fd);
  // A short write is reported, not continued: a second write could land behind another node's
  // line.
  if (n == ssize_t(whole.size())) return true;
  error = "cannot write the call log " + path + ": " + (n < 0 ? std::strerror(writeError) : "the disk is full");
  return false;
}

CallLog::CallLog(std::optional<std::string> file)
    : file_(std::move(file)), began_(std::chrono::steady_clock::now()) {
  entry_.start = std::time(nullptr);
}

bool CallLog::Write(int exitCode, std::string_view end, bool toStderr, std::string& error) const {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began_).count();
  // Rounds up: 61 seconds give (61 + 59) / 60 = 2, 60 give 1, and a call of less than one second
  // gives 0.
  int minutes = int((seconds + kSecondsPerMinute - 1) / kSecondsPerMinute);  // minutes begun
  std::string line = CallLogLine(entry_, exitCode, end, minutes);
  if (toStderr) std::cerr << "membrix-run: " << line << "\n" << std::flush;
  return !file_ || AppendCallLog(*file_, line, error);
}

}  // namespace tools

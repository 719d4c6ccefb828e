#include "platform/dos/command_processor.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::dos {
namespace {

// The one variable the bash rc file reads the prompt from; never shown to the user.
constexpr const char* kPromptVariable = "VPC_SHELL_PROMPT";
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Stands for the current DOS path in the prompt bash is given, so the prompt
// can follow the sysop's cd as DOS's $p does.
constexpr char kPathMarker = '\x01';

// Fixed text: the user's own settings first, then the DOS prompt taken as
// plain text (promptvars off: no $(...), no `...`, no $NAME in it). Before
// each prompt the marker becomes the current directory as DOS names it on C:
// (C: is the host's root): separators turned, upper case, backslashes doubled
// because PS1 still reads backslash escapes, and the replacement quoted so a
// "&" in a directory name stays itself.
constexpr const char* kBashRc =
    "[ -r ~/.bashrc ] && . ~/.bashrc\n"
    "shopt -u promptvars\n"
    "__vpc_prompt=$VPC_SHELL_PROMPT\n"
    "unset VPC_SHELL_PROMPT\n"
    "__vpc_dos_prompt() { local d=${PWD//\\//\\\\}; d=${d^^}; d=${d//\\\\/\\\\\\\\}; "
    "PS1=${__vpc_prompt//$'\\001'/\"C:$d\"}; }\n"
    "PROMPT_COMMAND=__vpc_dos_prompt\n"
    "__vpc_dos_prompt\n";

bool StartsWithName(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && strncasecmp(entry.c_str(), name.data(), name.size()) == 0;
}

std::string ValueOf(const std::vector<std::string>& environment, std::string_view name, bool& found) {
  found = false;
  for (const std::string& entry : environment)
    if (StartsWithName(entry, name)) {
      found = true;
      return entry.substr(name.size() + 1);
    }
  return "";
}

// Whether the tail asks for one command ("/C command"), and the command.
bool CommandOfTail(std::string_view tail, std::string& command) {
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i + 1 < tail.size() && tail[i] == '/' && (tail[i + 1] == 'c' || tail[i + 1] == 'C')) {
      i += 2;
      while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
      command = std::string(tail.substr(i));
      return true;
    }
    if (i < tail.size() && tail[i] == '/') {  // another switch (/E:1024, /P): skipped
      ++i;
      while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t' && tail[i] != '/') ++i;
      continue;
    }
    break;  // anything else: DOS would run it; the sysop gets the interactive shell
  }
  return false;
}

std::string WriteBashRc() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vpc-shellrc.XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return "";
  std::string_view text(kBashRc);
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  if (!ok) {
    unlink(pattern.c_str());
    return "";
  }
  return pattern;
}

}  // namespace

ShellKind ShellKindOf(std::string_view shellPath) {
  std::string_view base = shellPath.substr(shellPath.find_last_of('/') + 1);
  if (base == "bash") return ShellKind::kBash;
  if (base == "zsh") return ShellKind::kZsh;
  return ShellKind::kBourne;
}

namespace {

std::string Expand(std::string_view prompt, std::string_view dosPath, const DateTime& now, bool markPath) {
  std::string out;
  char text[32];
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] != '$' || i + 1 >= prompt.size()) {
      if (prompt[i] != '$') out += prompt[i];
      continue;
    }
    char code = char(std::tolower(uint8_t(prompt[++i])));
    switch (code) {
      case 'p':
        if (markPath) out += kPathMarker;
        else out += dosPath;
        break;
      case 'n': out += dosPath.empty() ? std::string() : std::string(1, dosPath[0]); break;
      case 'g': out += '>'; break;
      case 'l': out += '<'; break;
      case 'b': out += '|'; break;
      case 'q': out += '='; break;
      case '$': out += '$'; break;
      case '_': out += '\n'; break;
      case 'e': out += '\x1B'; break;
      case 'h': out += '\b'; break;
      case 'v': out += "MS-DOS Version 5.00"; break;
      case 't':
        std::snprintf(text, sizeof text, "%2d:%02d:%02d.%02d", now.hour, now.minute, now.second, now.hundredths);
        out += text;
        break;
      case 'd':
        std::snprintf(text, sizeof text, "%s %02d-%02d-%04d", kDayNames[now.dayOfWeek % 7], now.month, now.day, now.year);
        out += text;
        break;
      default: break;  // DOS shows nothing for a code it does not know
    }
  }
  return out;
}

}  // namespace

std::string ExpandDosPrompt(std::string_view prompt, std::string_view dosPath, const DateTime& now) {
  return Expand(prompt, dosPath, now, false);
}

std::string QuotePrompt(std::string_view text, ShellKind kind) {
  std::string out;
  for (char ch : text) {
    switch (kind) {
      case ShellKind::kBash:
        if (ch == '\\') out += '\\';
        break;
      case ShellKind::kZsh:
        if (ch == '%') out += '%';
        break;
      case ShellKind::kBourne:
        if (ch == '\\' || ch == '$' || ch == '`') out += '\\';
        break;
    }
    out += ch;
  }
  return out;
}

HostProgram CommandProcessorProgram(std::string_view tail, std::vector<std::string> environment,
                                    std::string_view dosPath) {
  HostProgram program;
  const char* shell = std::getenv("SHELL");
  program.path = shell && *shell ? shell : "/bin/sh";
  ShellKind kind = ShellKindOf(program.path);

  std::string command;
  if (CommandOfTail(tail, command)) {
    program.arguments = {"-c", command};
  } else {
    bool hasPrompt = false;
    std::string prompt = ValueOf(environment, "PROMPT", hasPrompt);
    std::string expanded = hasPrompt ? ExpandDosPrompt(prompt, dosPath, ClockNow()) : "";
    if (hasPrompt && kind == ShellKind::kBash) program.scratchFile = WriteBashRc();
    if (!program.scratchFile.empty()) {
      // On C: the path follows the sysop's cd; on another drive it stays as it was.
      bool onC = dosPath.size() >= 2 && (dosPath[0] == 'C' || dosPath[0] == 'c') && dosPath[1] == ':';
      std::string marked = Expand(prompt, dosPath, ClockNow(), onC);
      program.arguments = {"--rcfile", program.scratchFile, "-i"};
      environment.push_back(std::string(kPromptVariable) + "=" + QuotePrompt(marked, kind));
    } else {
      program.arguments = {"-i"};
      if (hasPrompt) {
        // Without our rc file bash expands PS1 as sh does: quoted the same way.
        ShellKind quoting = kind == ShellKind::kBash ? ShellKind::kBourne : kind;
        std::erase_if(environment, [](const std::string& e) { return StartsWithName(e, "PS1"); });
        environment.push_back("PS1=" + QuotePrompt(expanded, quoting));
      }
    }
  }
  program.environment = std::move(environment);
  return program;
}

}  // namespace platform::dos

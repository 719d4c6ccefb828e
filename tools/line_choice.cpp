#include "tools/line_choice.h"

#include <fcntl.h>

#include <sstream>

namespace tools {

Wiring Wiring::Parse(const std::string& text) {
  Wiring w;
  std::stringstream in(text);
  std::string part;
  std::getline(in, w.target, ',');
  while (std::getline(in, part, ','))
    if (!part.empty()) w.options.push_back(part);
  return w;
}

void Wiring::Set(const std::string& option, bool on) {
  std::erase(options, option);
  if (on) options.push_back(option);
}

std::string Wiring::Text() const {
  std::string text = target;
  for (const std::string& o : options) text += "," + o;
  return text;
}

namespace {

// The descriptor DOOR32.SYS names, as the door's COM1.
std::optional<std::string> HandleLine(const DropCall& call, const std::string& dropFile, bool telnet,
                                      std::string& error) {
  if (call.handle < 0) {
    error = DropError{dropFile, 2,
                      "the BBS gave no " + std::string(telnet ? "socket" : "comm") +
                          " handle (-1); give the line with --line stdio or --line tcp:HOST:PORT"}
                .Text();
    return std::nullopt;
  }
  // A BBS that does not hand the descriptor over (a closed or close-on-exec
  // socket) would leave the door with a port it cannot open.
  if (fcntl(call.handle, F_GETFD) < 0) {
    error = DropError{dropFile, 2,
                      "handle " + std::to_string(call.handle) +
                          " is not open here: the BBS must pass its socket to the door"}
                .Text();
    return std::nullopt;
  }
  return "fd:" + std::to_string(call.handle) + (telnet ? ",telnet" : "");
}

// The line --line names.
std::optional<std::string> GivenLine(const RunOptions& options, const DropCall& call, std::string& error) {
  const std::string& given = *options.line;
  if (given == "socket") {
    if (options.guest || call.kind != DropKind::kDoor32Sys) {
      error = UsageError("--line socket takes the socket handle of a DOOR32.SYS");
      return std::nullopt;
    }
    return HandleLine(call, options.dropFile, true, error);
  }
  if (given == "stdio" || given.starts_with("tcp:")) return given;
  if (given.starts_with("fd:")) return given + ",telnet";
  error = UsageError("--line takes socket, stdio, tcp:HOST:PORT or fd:N, not \"" + given + "\"");
  return std::nullopt;
}

}  // namespace

std::optional<LineChoice> ChooseLine(const RunOptions& options, const DropCall& call, const char* inheritedCom1,
                                     std::string& error) {
  LineChoice choice;
  std::optional<std::string> line;
  if (options.line) {
    line = GivenLine(options, call, error);
  } else if (inheritedCom1 && *inheritedCom1) {
    line = inheritedCom1;  // the sysop's own wiring, as given
  } else if (options.guest) {
    error = UsageError("--guest needs the caller's line: --line or VPC_COM1");
  } else {
    switch (call.line) {
      case DropLine::kLocal: choice.local = true; return choice;
      case DropLine::kSocket: line = HandleLine(call, options.dropFile, true, error); break;
      case DropLine::kSerial: line = HandleLine(call, options.dropFile, false, error); break;
      case DropLine::kRemote: line = "stdio"; break;
    }
  }
  if (!line) return std::nullopt;
  Wiring wiring = Wiring::Parse(*line);
  if (options.telnet) wiring.Set("telnet", *options.telnet);
  if (options.utf8) wiring.Set("utf8", true);
  if (options.vt) wiring.Set("vt", true);
  choice.com1 = wiring.Text();
  choice.stdio = wiring.target == "stdio";
  return choice;
}

}  // namespace tools

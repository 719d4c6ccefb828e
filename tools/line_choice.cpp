/*
 * Settles what the door's COM1 is wired to, as one wiring text. ChooseLine takes the first source
 * that applies: --line, then a non-empty VPC_COM1, then the line in the drop file. The winner is
 * parsed with the door's own wiring grammar, has the telnet, utf8 and vt options laid over it, and
 * is written out again as com1. A local call found in the drop file returns before that, with com1
 * empty. A refusal returns nothing and leaves its reason in `error`.
 */
#include "tools/line_choice.h"

#include <fcntl.h>

#include "platform/serial/serial_wiring.h"

namespace tools {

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
  // Handle 7 becomes "fd:7,telnet" for a socket and "fd:7" for a serial device, which carries no
  // telnet of its own.
  return "fd:" + std::to_string(call.handle) + (telnet ? ",telnet" : "");
}

// The line --line names.
std::optional<std::string> GivenLine(const RunOptions& options, const DropCall& call, std::string& error) {
  const std::string& given = *options.line;
  if (given == "socket") {
    // DropCall::kind starts out as kDoor32Sys, so the kind alone cannot rule out a guest call; the
    // option is tested as well.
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
    // This comes before the drop file's line, so a call at the console is wired too, and
    // choice.local stays false.
    line = inheritedCom1;  // the sysop's own wiring, as given
  } else if (options.guest) {
    error = UsageError("--guest needs the caller's line: --line or VPC_COM1");
  } else {
    switch (call.line) {
      case DropLine::kLocal: choice.local = true; return choice;
      case DropLine::kSocket: line = HandleLine(call, options.dropFile, true, error); break;
      case DropLine::kSerial: line = HandleLine(call, options.dropFile, false, error); break;
      // These drop files give no handle to check, so the caller is taken to be on standard input
      // and output.
      case DropLine::kRemote: line = "stdio"; break;
    }
  }
  if (!line) return std::nullopt;
  platform::SerialWiring wiring;
  std::string why;
  if (!platform::ParseSerialWiring(*line, wiring, why)) {
    // A line the door could not read would leave the caller without one.
    error = options.line ? UsageError("--line " + *options.line + ": " + why) : "VPC_COM1=" + *line + ": " + why;
    return std::nullopt;
  }
  platform::SerialOptions& o = wiring.options;
  // Set only when the option was given; it then overrides the wiring's telnet either way, even the
  // one added to fd:N.
  if (options.telnet) o.telnet = *options.telnet;
  if (options.utf8) o.utf8 = o.vt = true;
  if (options.vt) o.vt = true;
  choice.com1 = platform::SerialWiringText(wiring);
  choice.stdio = wiring.kind == platform::SerialWiring::Kind::kStdio;
  return choice;
}

}  // namespace tools

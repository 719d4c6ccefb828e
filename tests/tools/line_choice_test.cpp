/*
 * Checks how ChooseLine settles the door's COM1 line from three sources: the parsed options, the
 * VPC_COM1 value that was inherited, and the call read from a drop file. In the cases here --line
 * wins over VPC_COM1, and VPC_COM1 wins over the drop file. Both tests are tables that run each
 * row through ParseRunOptions first, which must succeed, and hand its result to ChooseLine. The
 * first table expects a line, the second expects none and compares the whole error text.
 */
#include "tools/line_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tools {
namespace {

// The default handle of -1 stands for a call that brought no descriptor; the fields not set here
// keep their defaults.
DropCall CallOn(DropKind kind, DropLine line, int handle = -1) {
  DropCall call;
  call.kind = kind;
  call.line = line;
  call.handle = handle;
  return call;
}

TEST(LineChoiceTest, TheLineFromTheOptionsTheEnvironmentOrTheDropFile) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);  // an open descriptor, standing in for the BBS's socket
  // The system picks the descriptor's number at run time, so the expected strings are built from
  // it: if it is 5, a socket handle gives "fd:5,telnet" and a serial one "fd:5".
  std::string open = std::to_string(pipeFds[0]);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before the drop file
    DropCall call;
    // Null means that VPC_COM1 is not set.
    const char* inherited;
    std::string com1;  // empty: a local call
    bool stdio;
  };
  const Case cases[] = {
      {"DOOR32.SYS socket", {}, CallOn(DropKind::kDoor32Sys, DropLine::kSocket, pipeFds[0]), nullptr,
       "fd:" + open + ",telnet", false},
      {"DOOR32.SYS serial", {}, CallOn(DropKind::kDoor32Sys, DropLine::kSerial, pipeFds[0]), nullptr, "fd:" + open,
       false},
      {"DOOR32.SYS local", {}, CallOn(DropKind::kDoor32Sys, DropLine::kLocal), nullptr, "", false},
      {"DOOR.SYS remote", {}, CallOn(DropKind::kDoorSys, DropLine::kRemote), nullptr, "stdio", true},
      {"the sysop's VPC_COM1", {}, CallOn(DropKind::kDorInfo, DropLine::kRemote), "unix:/x.sock,stall=5", "unix:/x.sock,stall=5",
       false},
      {"--line over VPC_COM1", {"--line", "tcp:127.0.0.1:2323"}, CallOn(DropKind::kDoorSys, DropLine::kRemote),
       "stdio", "tcp:127.0.0.1:2323", false},
      {"--line fd speaks telnet", {"--line", "fd:0"}, CallOn(DropKind::kChainTxt, DropLine::kRemote), nullptr,
       "fd:0,telnet", false},
      {"--line socket", {"--line", "socket"}, CallOn(DropKind::kDoor32Sys, DropLine::kLocal, pipeFds[0]), nullptr,
       "fd:" + open + ",telnet", false},
      {"--no-telnet --utf8", {"--no-telnet", "--utf8"}, CallOn(DropKind::kDoor32Sys, DropLine::kSocket, pipeFds[0]),
       nullptr, "fd:" + open + ",utf8", false},
      {"--vt", {"--vt"}, CallOn(DropKind::kDoor32Sys, DropLine::kSocket, pipeFds[0]), nullptr,
       "fd:" + open + ",telnet,vt", false},
      {"--telnet on stdio", {"--telnet"}, CallOn(DropKind::kDoorSys, DropLine::kRemote), "stdio,telnet",
       "stdio,telnet", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The drop file's name goes last, after the row's options; without it the parse would fail
    // with "no drop file given".
    args.push_back("DROP");
    std::string error;
    std::optional<RunOptions> options = ParseRunOptions(args, error);
    ASSERT_TRUE(options) << c.name << ": " << error;
    std::optional<LineChoice> line = ChooseLine(*options, c.call, c.inherited, error);
    ASSERT_TRUE(line) << c.name << ": " << error;
    // An empty com1 is the table's only mark of a local call. The "--line socket" row shows that a
    // call marked kLocal still gets a line when the option asks for one.
    EXPECT_EQ(line->local, c.com1.empty()) << c.name;
    EXPECT_EQ(line->com1, c.com1) << c.name;
    EXPECT_EQ(line->stdio, c.stdio) << c.name;
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(LineChoiceTest, ALineItCannotUseIsNamed) {
  struct Case {
    const char* name;
    // Here each row holds its drop file name itself, because --guest takes none.
    std::vector<std::string> args;
    DropCall call;
    std::string says;
    const char* inherited = nullptr;
  };
  // Errors about an option end with the --help hint; those about the drop file or VPC_COM1 do not.
  // The row with handle 900 relies on that descriptor being closed in the test process.
  const Case cases[] = {
      {"no handle", {"DROP"}, CallOn(DropKind::kDoor32Sys, DropLine::kSocket, -1),
       "DROP line 2: the BBS gave no socket handle (-1); give the line with --line stdio or --line tcp:HOST:PORT"},
      {"a handle not passed on", {"DROP"}, CallOn(DropKind::kDoor32Sys, DropLine::kSerial, 900),
       "DROP line 2: handle 900 is not open here: the BBS must pass its socket to the door"},
      {"--line socket without DOOR32.SYS", {"--line", "socket", "DROP"}, CallOn(DropKind::kDoorSys, DropLine::kRemote),
       "--line socket takes the socket handle of a DOOR32.SYS (membrix-run --help tells the options)"},
      {"an unknown line", {"--line", "pigeon", "DROP"}, CallOn(DropKind::kDoorSys, DropLine::kRemote),
       "--line takes socket, stdio, tcp:HOST:PORT or fd:N, not \"pigeon\" (membrix-run --help tells the options)"},
      {"a guest without a line", {"--guest"}, CallOn(DropKind::kDoorSys, DropLine::kRemote),
       "--guest needs the caller's line: --line or VPC_COM1 (membrix-run --help tells the options)"},
      // What the door could not read either: it would run without its caller's line.
      {"a --line the door cannot read", {"--line", "tcp:2323", "DROP"}, CallOn(DropKind::kDoorSys, DropLine::kRemote),
       "--line tcp:2323: expected tcp:HOST:PORT (membrix-run --help tells the options)"},
      {"a sysop's VPC_COM1 the door cannot read", {"DROP"}, CallOn(DropKind::kDoorSys, DropLine::kRemote),
       "VPC_COM1=fd:3,fast: unknown option: fast", "fd:3,fast"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<RunOptions> options = ParseRunOptions(c.args, error);
    // Even "pigeon" must pass the parse: the value of --line is judged only in ChooseLine.
    ASSERT_TRUE(options) << c.name << ": " << error;
    EXPECT_FALSE(ChooseLine(*options, c.call, c.inherited, error)) << c.name;
    EXPECT_EQ(error, c.says) << c.name;
  }
}

}  // namespace
}  // namespace tools

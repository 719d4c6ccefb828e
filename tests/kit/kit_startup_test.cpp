/*
 * Runs KitStartup against command lines and session files made for the purpose, then checks the
 * exit code, the console text and the state left in Session(). The fixture points PCEXPRESS at the
 * test's directory, where WriteSessionFiles leaves record images for a node, and Start sets the
 * arguments and runs startup. Files and arguments have to be in place before that run. Tests that
 * go through several command lines in a loop reset the session or clear the console between rows,
 * because both keep what the last start left in them.
 */
#include "kit/session/kit_startup.h"

#include <gtest/gtest.h>

#include "kit/core/session_info.h"
#include "kit/core/session_records.h"
#include "kit/session/termination.h"
#include "platform/console/crt.h"
#include "session_test_support.h"

namespace kit {
namespace {

using testing::SessionTest;
using testing::WriteImage;

std::vector<ShortString> Args(std::initializer_list<const char*> args) {
  std::vector<ShortString> out;
  for (const char* a : args) out.emplace_back(a);
  return out;
}

class KitStartupTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    setenv("PCEXPRESS", bbs.string().c_str(), 1);
  }
  // The environment variable belongs to the whole process, so without this a later test would
  // still be pointed at this directory.
  void TearDown() override {
    unsetenv("PCEXPRESS");
    SetCommandLine(std::vector<ShortString>{});
    SessionTest::TearDown();
  }
  // Both session files of a local call with ANSI, 30 minutes left.
  void WriteSessionFiles(uint8_t node = 0, bool local = true) {
    PceDoorRecord door;
    door.SetUserName("John Doe");
    door.SetAnsiFlag(1);
    door.SetLocalFlag(local ? 1 : 0);
    door.SetTimeLeft(30);
    door.SetComPort(1);
    // The node becomes the last digit of the extension: node 3 gives PCEDOOR.DA3 and EXPRESS.CF3.
    // std::to_string takes the byte as a number, not as a character.
    WriteImage(bbs / ("PCEDOOR.DA" + std::to_string(node)), door);
    PceConfigRecord config;
    config.SetBoardName("Test BBS");
    WriteImage(bbs / ("EXPRESS.CF" + std::to_string(node)), config);
  }
  // Gives the code startup ended the program with, or 0 when it returned normally.
  int Start(std::initializer_list<const char*> args) {
    SetCommandLine(Args(args));
    return Run([] { KitStartup(); });
  }
};

std::string ErrorReport(const char* errorLine) {
  return std::string("\r\nZORBEX 2.67: Abnormal termination.\r\n") + errorLine +
         "\r\n\r\nUse /? or -? for help with command line switches...\r\n\r\n";
}

// Code 1 is for an argument that is not a dash or slash followed by something, even after a good
// one, as in -L L. Code 2 is for more than one character after -N, as in -N12.
TEST_F(KitStartupTest, ArgumentErrorsAndTheirCodes) {
  const std::string report1 = ErrorReport("ERROR #1 Unknown or incorrect argument on command line.");
  const std::string report2 = ErrorReport("ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9");
  struct Case {
    // The arrays behind these lists live as long as the cases array they are initialized with. A
    // Case copied out of the function would be left with a dangling list.
    std::initializer_list<const char*> args;
    int code;
    const std::string* report;
  } cases[] = {
      {{"X"}, 1, &report1},
      {{"-"}, 1, &report1},
      {{""}, 1, &report1},
      {{"-L", "L"}, 1, &report1},
      {{"-N12"}, 2, &report2},
      {{"-N:3"}, 2, &report2},
      {{"/n33"}, 2, &report2},
  };
  // Valid files are there on purpose: DoorFileLoaded staying false then shows that startup stopped
  // early, not that it found nothing to read.
  WriteSessionFiles();
  for (const Case& c : cases) {
    ResetSession();
    console.clear();
    std::string name;
    for (const char* a : c.args) name += std::string("[") + a + "]";
    EXPECT_EQ(Start(c.args), c.code) << name;
    EXPECT_EQ(console, *c.report) << name;
    EXPECT_FALSE(Session().DoorFileLoaded) << name << ": stopped before any file was read";
  }
}

TEST_F(KitStartupTest, HelpScreen) {
  // Help is given wherever its switch stands among good ones, and also ahead of an X that would be
  // error 1 by itself.
  for (auto args : {Args({"-?"}), Args({"-L", "/?"}), Args({"-?", "-L"}), Args({"-?", "X"})}) {
    console.clear();
    SetCommandLine(args);
    EXPECT_EQ(Run([] { KitStartup(); }), 0);
    std::string expected =
        "\r\n Valid command line switches for all doors written with ZORBEX Version 2.67\r\n\r\n"
        " -A  Force no ANSI color switch\r\n"
        " -C  Force no carrier checking switch\r\n"
        " -D  Force no direct screen writes switch\r\n"
        " -L  Force local mode switch\r\n"
        " -I  Force internal ansi emulation switch\r\n"
        " -N  Node number switch\r\n"
        " -T  Time limit override switch\r\n"
        " -Q  Local quiet mode switch\r\n"
        " -?  This help screen switch\r\n\r\n";
    // This has to be an ASSERT: on a shorter console text the substr below would throw.
    ASSERT_EQ(console.substr(0, expected.size()), expected);
    std::string about = console.substr(expected.size());
    ASSERT_EQ(about.substr(about.size() - 2), "\r\n");
    about.resize(about.size() - 2);
    // The closing line adds up as a space, 25 line characters, a bracket at 26, 27 characters of
    // text, a bracket at 54 and 24 line characters: 1 + 25 + 1 + 27 + 1 + 24 = 79.
    EXPECT_EQ(about.size(), 79u);
    EXPECT_EQ(about.substr(0, 26), " " + std::string(25, char(196)));
    EXPECT_EQ(about.substr(55), std::string(24, char(196)));
    EXPECT_EQ(about[26], '[');
    EXPECT_EQ(about[54], ']');
    EXPECT_NE(about.find("ZORBEX"), std::string::npos);
  }
}

// Nodes 0 and 3 have files and node 7 has none, so DoorFileLoaded tells which node was read. A
// letter that is not known is ignored here, unlike the malformed arguments that end the program.
TEST_F(KitStartupTest, SwitchTable) {
  WriteSessionFiles(0);
  WriteSessionFiles(3);
  struct Case {
    std::initializer_list<const char*> args;
    // Called after startup has run; it reads the live session, so it needs no captures.
    std::function<bool()> holds;
    const char* what;
  } cases[] = {
      {{}, [] { return Session().AnsiEnabled && Session().LocalMode && Session().TimeLimitOn; }, "door file's values"},
      {{"-A"}, [] { return !Session().AnsiEnabled; }, "-A overrides the ANSI flag"},
      {{"-a"}, [] { return !Session().AnsiEnabled; }, "either case"},
      {{"/Ansi"}, [] { return !Session().AnsiEnabled; }, "rest of the argument ignored"},
      {{"-T"}, [] { return !Session().TimeLimitOn && Session().DoorFileLoaded; }, "-T after the door file"},
      {{"-Q"}, [] { return Session().QuietMode; }, "-Q"},
      {{"-D"}, [] { return Session().NoDirectVideo && !platform::crt::Crt().directVideo; }, "-D"},
      {{"-C"}, [] { return Session().NoCarrierCheck && !Session().CarrierCheck; }, "-C"},
      {{"-X", "-I", "-Z9"}, [] { return Session().AnsiEnabled && Session().Node == 0; }, "unknown letters pass"},
      {{"-N3"}, [] { return Session().Node == 3 && Session().DoorFileLoaded; }, "-N3 reads node 3"},
      {{"/n3"}, [] { return Session().Node == 3; }, "/n3"},
      {{"-Nx"}, [] { return Session().Node == 0 && Session().DoorFileLoaded; }, "-Nx is node 0"},
      {{"-N"}, [] { return Session().Node == 0; }, "bare -N is node 0"},
      {{"-N7"}, [] { return Session().Node == 7 && !Session().DoorFileLoaded; }, "no files for node 7"},
  };
  for (const Case& c : cases) {
    ResetSession();
    // This setting lives in the screen state, not in Session(), and the -D row turns it off. Each
    // row therefore starts by turning it on, and the line after the loop does so for later tests.
    platform::crt::Crt().directVideo = true;
    std::string name = c.what;
    EXPECT_EQ(Start(c.args), 0) << name;
    EXPECT_TRUE(c.holds()) << name;
  }
  platform::crt::Crt().directVideo = true;
}

TEST_F(KitStartupTest, InstallsTheExitHandlerFirst) {
  // Kept in a variable so that the very same pointer can be looked for in PrevExitHandler, which
  // is how the older handler stays reachable.
  platform::ExitProcedure earlier = [] {};
  platform::Runtime().exitProc = earlier;
  SetCommandLine({});
  KitStartup();
  EXPECT_EQ(platform::Runtime().exitProc, &KitExitHandler);
  EXPECT_EQ(Session().PrevExitHandler, earlier);
  // Startup was called directly and left its handler installed; it is unhooked by hand here.
  platform::Runtime().exitProc = nullptr;
}

// Only the door file exists. A remote session takes both files, so the flag in the door file is
// overruled, carrier checking goes off and the built-in colours are filled in.
TEST_F(KitStartupTest, WithoutBothFilesTheDoorIsLocalWithDefaultColours) {
  PceDoorRecord door;
  door.SetLocalFlag(0);  // the door file says remote
  door.SetComPort(1);
  WriteImage(bbs / "PCEDOOR.DA0", door);
  EXPECT_EQ(Start({}), 0);
  SessionInfo& s = Session();
  EXPECT_TRUE(s.DoorFileLoaded);
  EXPECT_FALSE(s.ConfigFileLoaded);
  EXPECT_TRUE(s.LocalMode);
  EXPECT_FALSE(s.CarrierCheck);
  EXPECT_EQ(s.ConfigRec.CodeColor(1), "\x1b[0;37m");
  EXPECT_EQ(s.ConfigRec.CodeColor(2), "\x1b[0;1;34m");
  EXPECT_EQ(s.ConfigRec.CodeColor(3), "\x1b[0;1;37m");
  EXPECT_EQ(s.ConfigRec.CodeColor(4), "\x1b[0;34m");
  EXPECT_EQ(s.ConfigRec.SysopChatColor(), "\x1b[0;1;33m");
  EXPECT_EQ(s.ConfigRec.UserChatColor(), "\x1b[0;1;36m");
}

TEST_F(KitStartupTest, LocalSwitchKeepsTheFilesButNoPort) {
  WriteSessionFiles(0, false);
  EXPECT_EQ(Start({"-L"}), 0);
  EXPECT_TRUE(Session().DoorFileLoaded);
  EXPECT_TRUE(Session().ConfigFileLoaded);
  EXPECT_TRUE(Session().LocalMode);
  EXPECT_FALSE(Session().CarrierCheck);
  EXPECT_EQ(Session().SessionPort, nullptr);
  EXPECT_EQ(Session().ConfigRec.BoardName(), "Test BBS");
  // The written config sets no colours, so an empty code shows that the defaults were left out
  // once the file had loaded.
  EXPECT_EQ(Session().ConfigRec.CodeColor(1), "");  // the BBS's colours, not the defaults
}

TEST_F(KitStartupTest, RemoteCallOnAPortWithoutUartReportsThePortFailure) {
  // Nothing is wired to COM1: no UART answers at its address (8906, code 8906 mod 256).
  WriteSessionFiles(0, false);
  EXPECT_EQ(Start({}), comm::kResultNoUart % 256);
  EXPECT_EQ(console, "\r\nFailed to open port...\a\r\nError code: 202\r\n");
  EXPECT_EQ(Session().SessionPort, nullptr);
  EXPECT_TRUE(Session().UsingUart);
}

TEST_F(KitStartupTest, PortNumbersOutsideComOneToEightAreRefused) {
  // 0 and 9 lie just outside the range on either side, and 255 is the largest value the byte can
  // hold.
  for (uint8_t comPort : {0, 9, 255}) {
    WriteSessionFiles(0, false);
    // Reads the image back to change the port alone, leaving the remote flag and the rest as
    // written.
    PceDoorRecord door = testing::ReadImage<PceDoorRecord>(bbs / "PCEDOOR.DA0");
    door.SetComPort(comPort);
    WriteImage(bbs / "PCEDOOR.DA0", door);
    ResetSession();
    console.clear();
    int code = Start({});
    EXPECT_EQ(code, comm::kResultBadArgument % 256) << int(comPort);
    // 26 characters reach to the CR after the bell; the error number that follows is left out of
    // the comparison.
    EXPECT_EQ(console.substr(0, 26), "\r\nFailed to open port...\a\r") << int(comPort);
  }
}

}  // namespace
}  // namespace kit

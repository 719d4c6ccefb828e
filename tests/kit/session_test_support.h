// What the door-session tests share: a headless machine at a chosen time, a
// scratch BBS directory, what the door wrote (to the caller and to standard
// output), local keys typed into the BIOS buffer, a caller's line played by a
// small driver in the port routine table, and another node holding a file.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "comm/port.h"
#include "kit/core/session_info.h"
#include "kit/core/shared_files.h"
#include "kit/input/key_input.h"
#include "kit/sysop/sysop_keys.h"
#include "kit/term/output_channel.h"
#include "platform/bios/bios.h"
#include "platform/console/keyboard.h"
#include "platform/cpu/host_pump.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/host/clock.h"
#include "platform/host/standard_output.h"
#include "platform/machine.h"
#include "platform/runtime/runtime.h"

#include "support/host_files.h"
#include "support/other_node.h"
#include "support/scratch_dir.h"

namespace kit::testing {

using test_support::Slurp;
using test_support::Spit;

namespace fs = std::filesystem;

template <typename Image>
void WriteImage(const fs::path& path, const Image& image) {
  Spit(path, std::string(reinterpret_cast<const char*>(image.bytes.data()), Image::kSize));
}

template <typename Image>
Image ReadImage(const fs::path& path) {
  Image image;
  std::string content = Slurp(path);
  std::copy_n(content.begin(), std::min(content.size(), Image::kSize), image.bytes.begin());
  return image;
}

// The caller's side of the line: what the caller types, whether the carrier
// holds, and what the door sent. Its routines go into the port routine table
// the way a driver's would.
struct CallerLine {
  std::deque<uint8_t> typed;
  std::string received;
  bool carrier = true;
  int charReadyPolls = 0;
  std::vector<bool> dtr;  // every DTR level the door set
  bool flushedIn = false;
  // Called on every poll of the receive side, so a test can type at the moment it wants.
  std::function<void()> onPoll;

  static CallerLine& Current() {
    static CallerLine line;
    return line;
  }

  static void Install() {
    Current() = CallerLine{};
    comm::PortRoutineTable& r = comm::PortRoutines();
    r.PortCharReady = [](const comm::PortPtr&) {
      CallerLine& line = Current();
      ++line.charReadyPolls;
      if (line.onPoll) line.onPoll();
      return !line.typed.empty();
    };
    r.PortGetChar = [](const comm::PortPtr&, uint8_t& ch) {
      CallerLine& line = Current();
      comm::PortResult() = 0;
      if (line.typed.empty()) {
        ch = 255;
        comm::PortResult() = comm::kResultBufferEmpty;
        return;
      }
      ch = line.typed.front();
      line.typed.pop_front();
    };
    r.PortTransReady = [](const comm::PortPtr&) { return true; };
    r.PortPutChar = [](const comm::PortPtr&, uint8_t ch) { Current().received += char(ch); };
    r.PortModemStatus = [](const comm::PortPtr&) {
      return uint8_t(Current().carrier ? comm::kModemStatDcd | comm::kModemStatCts | comm::kModemStatDsr : 0);
    };
    r.PortLineStatus = [](const comm::PortPtr&) { return uint8_t(comm::kLineStatTransmitterEmpty); };
    r.PortFlushBuffers = [](const comm::PortPtr&, bool flushIn, bool) {
      if (!flushIn) return;
      Current().typed.clear();
      Current().flushedIn = true;
    };
    r.PortSetModem = [](const comm::PortPtr&, bool dtr, bool) { Current().dtr.push_back(dtr); };
    r.PortClose = [](comm::PortPtr& port) { port.reset(); };
  }

  void Type(std::string_view text) {
    for (char c : text) typed.push_back(uint8_t(c));
  }
};

// While it lives, a time-slice release never sleeps (a host source whose fd
// is always ready), so a test of many keys over a CallerLine, which wakes no
// release the way a UART does, runs at once instead of a tick a key.
class HostAwake {
 public:
  HostAwake() {
    if (pipe(wake_) == 0) (void)!write(wake_[1], "k", 1);
    sourceId_ = platform::AddHostSource({[] {}, [this](std::vector<pollfd>& fds) { fds.push_back({wake_[0], POLLIN, 0}); }});
  }
  ~HostAwake() {
    platform::RemoveHostSource(sourceId_);
    close(wake_[0]);
    close(wake_[1]);
  }
  HostAwake(const HostAwake&) = delete;
  HostAwake& operator=(const HostAwake&) = delete;

 private:
  int wake_[2] = {-1, -1};
  int sourceId_ = 0;
};

// Sets the virtual clock and brings the BIOS tick count up to it at once, so
// that no timer starts from a count of the clock before.
inline void SetClock(std::string_view clock) {
  platform::ClockConfigure(clock);
  platform::UpdateBiosTicks();
}

// A local key as the BIOS keyboard stores it: scan code << 8 | character.
inline void TypeLocal(uint16_t biosWord) { platform::keyboard::StuffKey({biosWord, 0}); }
inline void TypeLocalChar(char c) { TypeLocal(uint16_t(c) & 0xFF); }

// A machine without console at `clock`, the session at its start values, the
// door's output collected, and a scratch BBS directory in BbsDir.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VPC_CONSOLE", "none", 1);
    unsetenv("VPC_KEYBOARD");
    unsetenv("VPC_CLOCK");
    unsetenv("PCEXPRESS");
    platform::ResetRuntime();
    platform::StartMachine();
    comm::PortLayerStartup();
    platform::Runtime().exitProc = nullptr;
    SetClock("2026-12-22T10:00:00");
    platform::dos::ResetDos();
    ResetFileShareMode();
    ResetSession();
    ResetKeyInput();
    SysopKeysStartup();
    Session().CarrierCheck = false;
    SetOutputObserver([this](std::string_view text) {
      sent += text;
      if (onOutput) onOutput(std::string(text));
    });
    platform::SetStandardOutputSink([this](std::string_view text) { console += text; });
    // Short: the kit cuts file names at 79 characters.
    bbs = bbsScratch.emplace("mbx").Path();
    ASSERT_FALSE(bbs.empty());
    Session().BbsDir = bbs.string() + "/";
  }
  void TearDown() override {
    SetOutputObserver(nullptr);
    platform::SetStandardOutputSink(nullptr);
    platform::dos::ResetDos();
    ResetFileShareMode();
    platform::Runtime().exitProc = nullptr;
    ResetSession();
    ResetKeyInput();
    bbsScratch.reset();
  }

  // Runs `body` as the whole program (exit chain included); the exit code.
  static int Run(const std::function<void()>& body) { return platform::RunProgram(body); }

  // Opens the door's remote side on a CallerLine.
  CallerLine& ConnectCaller() {
    CallerLine::Install();
    Session().SessionPort = std::make_unique<comm::PortRec>();
    Session().LocalMode = false;
    Session().CarrierCheck = true;
    return CallerLine::Current();
  }

  std::optional<test_support::ScratchDir> bbsScratch;  // a test may start over with SetUp()
  fs::path bbs;
  std::string sent;     // what DoorWrite showed, after its translations
  std::string console;  // standard output
  std::function<void(const std::string&)> onOutput;
};

using test_support::OtherNode;

}  // namespace kit::testing

/*
 * Checks how file calls behave when a drive's host directory is missing: interrupt 24h is raised,
 * and the answer its handler leaves in AL decides the error the call returns. Every test starts
 * from reset memory, interrupts and DOS state, with N: pointing at a directory that does not
 * exist. The first test puts its own handlers in the vector; the second leaves the ones present
 * after SetUp and checks how they answer.
 */
#include "platform/dos/dos_vectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_search.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"

#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace platform::dos {
namespace {

namespace fs = std::filesystem;

class DosVectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty root the share would be "/gone" at the top of the host's file system, and the
    // tests create and remove that directory.
    ASSERT_FALSE(root_.empty());
    ResetMemory();
    ResetInterrupts();
    StartDos();
    // N: is an unmounted share: its directory is set but gone.
    setenv("VPC_DRIVE_N", (root_ + "/gone").c_str(), 1);
    ResetDrives();
  }
  void TearDown() override {
    unsetenv("VPC_DRIVE_N");
    ResetDrives();
  }
  test_support::ScratchDir scratch_{"dos_vectors_test"};
  // Must stay below scratch_: members are initialised in declaration order and this one reads the
  // path from it.
  const std::string root_ = scratch_.Path();
};

TEST_F(DosVectorsTest, ADriveNotReadyAsksTheCriticalErrorHandler) {
  struct Case {
    uint8_t answer;
    uint16_t openError;
  };
  const Case cases[] = {
      {kCriticalFail, kErrFailOnCritical},
      {kCriticalIgnore, kErrPathNotFound},  // DOS goes on and finds no directory
      {kCriticalRetry, kErrFailOnCritical},  // retried a few times, then failed
  };
  for (const Case& c : cases) {
    int calls = 0;
    Registers seen;
    // The handler refers to locals of this pass, so each pass installs its own before it opens
    // anything.
    SetIntVec(0x24, InstallHandler([&](Registers& r) {
      ++calls;
      seen = r;
      r.set_al(c.answer);
    }));
    uint16_t h = 0;
    EXPECT_EQ(Open("N:\\FILE.TXT", kAccessRead, h), c.openError) << int(c.answer);
    // No exact count, because a retry answer makes DOS ask again before it gives up.
    EXPECT_GE(calls, 1);
    // Drives count from A: as 0, which makes N: 13.
    EXPECT_EQ(seen.al(), 13);  // N:
    EXPECT_EQ(seen.di, kCriticalNotReady);
    EXPECT_TRUE(seen.ah() & 0x20);  // ignore allowed
  }
  // Opens and looks at files ask as well, and a retry finds the share back.
  for (bool open : {true, false}) {
    int calls = 0;
    SetIntVec(0x24, InstallHandler([&](Registers& r) {
      // The first call answers retry with the share still gone; the second creates it before
      // answering, so that retry succeeds and the count stops at 2.
      if (++calls == 2) {
        fs::create_directories(root_ + "/gone");
        test_support::Spit(root_ + "/gone/FILE.TXT", "x");
      }
      r.set_al(kCriticalRetry);
    }));
    uint16_t h = 0, attributes = 0;
    EXPECT_EQ(open ? Open("N:\\FILE.TXT", kAccessRead, h) : GetAttributes("N:\\FILE.TXT", attributes), 0) << open;
    EXPECT_EQ(calls, 2) << open;
    if (open) {
      EXPECT_EQ(Close(h), 0);
    }
    // The GetAttributes pass needs the share missing again.
    fs::remove_all(root_ + "/gone");
  }
  SetIntVec(0x24, InstallHandler([](Registers& r) { r.set_al(kCriticalFail); }));
  uint16_t attributes = 0;
  EXPECT_EQ(GetAttributes("N:\\FILE.TXT", attributes), kErrFailOnCritical);
  EXPECT_EQ(GetAttributes("N:\\", attributes), kErrFailOnCritical) << "the root itself";
  // Once the share is there again nothing asks.
  fs::create_directories(root_ + "/gone");
  int calls = 0;
  SetIntVec(0x24, InstallHandler([&](Registers&) { ++calls; }));
  SearchRec rec;
  EXPECT_EQ(FindFirst("N:\\*.*", 0, rec), kErrNoMoreFiles);
  EXPECT_EQ(calls, 0);
}

TEST_F(DosVectorsTest, DosOwnHandlersFailCriticalErrorsAndEndOnDivideOverflow) {
  uint16_t h = 0;
  EXPECT_EQ(Open("N:\\FILE.TXT", kAccessRead, h), kErrFailOnCritical);
  EXPECT_FALSE(GetIntVec(0x00).IsNull());
  std::string seen;
  SetStandardOutputSink([&](std::string_view text) { seen += text; });
  ResetRuntime();
  int code = RunProgram([] {
    Registers r;
    Intr(0x00, r);
  });
  // The sink writes to the local string, so it is removed before that string goes away.
  SetStandardOutputSink(nullptr);
  EXPECT_EQ(code, kDivideOverflowExitCode);
  EXPECT_EQ(seen, "Divide overflow\r\n");
}

}  // namespace
}  // namespace platform::dos

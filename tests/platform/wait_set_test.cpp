/*
 * Checks that WaitOnFds reports readiness as poll() does and, by timing it, that it sleeps when
 * nothing is ready and returns early when something is. Fds stay registered from one wait to the
 * next, so an owner calls ForgetHostFd before it closes one. The fixture empties that shared
 * registration before and after each test, because the system hands the same numbers out again.
 */
#include "platform/host/wait_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/monotonic_clock.h"

namespace platform {
namespace {

double Now() { return test_support::MonotonicSeconds(); }

// Owns both ends of a pipe. Close may run twice, since a closed end becomes -1 and is skipped.
// Forgetting comes before closing, while the number still names this file.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() { Close(); }
  void Close() {
    for (int& fd : fds) {
      if (fd < 0) continue;
      ForgetHostFd(fd);
      close(fd);
      fd = -1;
    }
  }
  int in() const { return fds[0]; }
  int out() const { return fds[1]; }
};

struct WaitSetTest : ::testing::Test {
  void SetUp() override { ForgetAllHostFds(); }
  void TearDown() override { ForgetAllHostFds(); }
};

// Each release waits twice on the same fds: the first registers them, the
// second finds them registered; both must answer as poll() does.
TEST_F(WaitSetTest, AnswersAsPollDoes) {
  Pipe readable, quiet, hungUp;
  ASSERT_EQ(write(readable.out(), "k", 1), 1);
  close(hungUp.fds[1]);
  // Without the -1 the destructor would close this number again, when it might belong to another
  // file.
  hungUp.fds[1] = -1;
  char path[] = "/tmp/wait-set-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);

  struct Case {
    const char* what;
    std::vector<pollfd> fds;
    int ready;
    std::vector<short> revents;
  } cases[] = {
      {"input", {{quiet.in(), POLLIN, 0}, {readable.in(), POLLIN, 0}}, 1, {0, POLLIN}},
      {"one fd in two entries, each gets what it asked", {{quiet.out(), POLLIN, 0}, {quiet.out(), POLLOUT, 0}},
       1, {0, POLLOUT}},
      {"a hang-up is told unasked", {{hungUp.in(), POLLIN, 0}}, 1, {POLLHUP}},
      {"a regular file, which epoll cannot watch", {{quiet.in(), POLLIN, 0}, {file, POLLIN, 0}}, 1,
       {0, POLLIN}},
      {"a negative fd is passed over", {{-1, POLLIN, 0}, {readable.in(), POLLIN, 0}}, 1, {0, POLLIN}},
      {"nothing", {{quiet.in(), POLLIN, 0}}, 0, {0}},
  };
  for (auto& c : cases) {
    for (int pass = 0; pass < 2; ++pass) {
      // A fresh copy clears the revents that the previous pass wrote.
      std::vector<pollfd> fds = c.fds;
      double start = Now();
      EXPECT_EQ(WaitOnFds(fds, 30), c.ready) << c.what << ", pass " << pass;
      for (size_t i = 0; i < fds.size(); ++i) EXPECT_EQ(fds[i].revents, c.revents[i]) << c.what << ", entry " << i;
      if (c.ready) EXPECT_LT(Now() - start, 0.02) << c.what;
      else EXPECT_GE(Now() - start, 0.025) << c.what << ": slept its time";
    }
  }
  close(file);
}

TEST_F(WaitSetTest, ANewFileUnderAForgottenNumberWakesTheWait) {
  auto first = std::make_unique<Pipe>();
  const int number = first->in();
  std::vector<pollfd> fds{{number, POLLIN, 0}};
  EXPECT_EQ(WaitOnFds(fds, 10), 0);
  first.reset();  // forgets, then closes
  Pipe second;
  ASSERT_EQ(second.in(), number) << "the lowest free number comes back";
  ASSERT_EQ(write(second.out(), "k", 1), 1);
  fds = {{number, POLLIN, 0}};
  double start = Now();
  EXPECT_EQ(WaitOnFds(fds, 200), 1);
  EXPECT_LT(Now() - start, 0.05);
}

// A number given up without ForgetHostFd while its file lives on elsewhere
// (a child's copy) keeps that file watched: its input must not wake every
// release from then on.
TEST_F(WaitSetTest, AFileWatchedUnderAnAbandonedNumberDoesNotKeepWaking) {
  Pipe quiet;
  int abandoned[2];
  ASSERT_EQ(pipe(abandoned), 0);
  std::vector<pollfd> fds{{quiet.in(), POLLIN, 0}, {abandoned[0], POLLIN, 0}};
  EXPECT_EQ(WaitOnFds(fds, 10), 0);
  // The duplicate keeps the open file alive after the close below, as a child's copy would, so the
  // old registration can still report its input.
  int elsewhere = dup(abandoned[0]);
  close(abandoned[0]);
  ASSERT_EQ(write(abandoned[1], "k", 1), 1);
  for (int pass = 0; pass < 3; ++pass) {
    fds = {{quiet.in(), POLLIN, 0}};
    double start = Now();
    int ready = WaitOnFds(fds, 30);
    EXPECT_EQ(fds[0].revents, 0);
    // The stale entry may wake the first pass early, so only its revents count there. From the
    // second pass on the wait must last its time.
    if (pass > 0) {
      EXPECT_EQ(ready, 0);
      EXPECT_GE(Now() - start, 0.025) << "pass " << pass << " slept";
    }
  }
  close(elsewhere);
  close(abandoned[1]);
}

}  // namespace
}  // namespace platform

/*
 * Checks how a wait status becomes the launcher's exit code, using real children so that the
 * statuses come from the system and are not made up by hand.
 */
#include "tools/door_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tools {
namespace {

// The wait status of a child of ours that runs `body`.
int StatusOf(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(DoorProcessTest, TheExitCodeAShellWouldReport) {
  // Exit codes pass through unchanged, even 216, while a signal adds 128: SIGKILL, number 9, gives
  // 137 and SIGTERM, number 15, gives 143.
  struct Case {
    const char* how;
    std::function<void()> body;
    int code;
  } cases[] = {
      {"normal end", [] { _exit(0); }, 0},
      {"carrier lost", [] { _exit(99); }, 99},
      {"a code above 127", [] { _exit(216); }, 216},
      {"SIGKILL", [] { raise(SIGKILL); }, 128 + SIGKILL},
      {"SIGTERM", [] { raise(SIGTERM); }, 128 + SIGTERM},
  };
  for (const Case& c : cases) EXPECT_EQ(RunExitCode(StatusOf(c.body)), c.code) << c.how;
}

}  // namespace
}  // namespace tools

// The host's monotonic clock in seconds, for tests that look at how long a
// wait lasted.
#pragma once

#include <time.h>

namespace test_support {

inline double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

}  // namespace test_support

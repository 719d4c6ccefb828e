// The host's monotonic clock in seconds, for tests that look at how long a
// wait lasted: the platform's own, so a step moves it too.
#pragma once

#include "platform/host/host_clock.h"

namespace test_support {

inline double MonotonicSeconds() { return double(platform::HostNowNs()) / 1e9; }

}  // namespace test_support

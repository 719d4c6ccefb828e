// tick-poller FD: the reference for a node that waits. A native process that
// does what an ideal idle door does and nothing more: it sends one byte on FD
// at start (the reference for "exec to the first byte"), then waits in poll()
// on FD until input or the next BIOS tick edge (18.2 times a second), reads
// what came and the tick count, and ends when FD's far end hangs up.
// tick-poller FD echo: the same, and what it reads goes straight back. That
// is the reference for key to echo: a process of its own that sleeps between
// keys, as the door does, so that its echo pays the same wake-up of another
// process that the door's does.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

constexpr double kTicksPerSecond = 1573040.0 / 86400.0;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

int MsToNextTick() {
  double ticks = Now() * kTicksPerSecond;
  double toNext = (std::floor(ticks) + 1 - ticks) / kTicksPerSecond;
  int ms = int(std::ceil(toNext * 1000));
  return ms < 1 ? 1 : ms;
}

}  // namespace

int main(int argc, char** argv) {
  int fd = argc > 1 ? std::atoi(argv[1]) : 0;
  bool echo = argc > 2 && std::string_view(argv[2]) == "echo";
  char first = '+';
  if (write(fd, &first, 1) != 1) return 1;
  volatile long tick = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, MsToNextTick());
    if (ready > 0) {
      char buffer[256];
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return 0;
      if (echo && write(fd, buffer, size_t(got)) != got) return 1;
    }
    tick = long(Now() * kTicksPerSecond);
  }
}

#include "platform/host/wait_set.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "platform/tick_path.h"

namespace platform {
namespace {

// poll()'s event bits are epoll's for the same conditions.
static_assert(POLLIN == EPOLLIN && POLLPRI == EPOLLPRI && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR &&
              POLLHUP == EPOLLHUP && POLLRDHUP == EPOLLRDHUP);

// One fd as epoll has it: what every entry of the release for that fd asks,
// together (the UART and the FOSSIL of one port may both wait on its line).
struct Watched {
  int fd;
  short events;
};

struct WaitSetState {
  int epfd = -1;
  bool noEpoll = false;         // the kernel gave no epoll instance: poll() always
  std::vector<pollfd> last;     // the last release's fds and events
  bool lastValid = false;       // false: the next release registers afresh
  bool pollOnly = false;        // the last release's fds hold one epoll refused
  std::vector<Watched> watched; // what the epoll instance has now
  std::vector<Watched> want, kept;
};

[[TICK_DATA]] WaitSetState state;

Watched* Find(std::vector<Watched>& list, int fd) {
  for (Watched& w : list)
    if (w.fd == fd) return &w;
  return nullptr;
}

bool SameAsLast(const WaitSetState& s, const std::vector<pollfd>& fds) {
  if (!s.lastValid || fds.size() != s.last.size()) return false;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].fd != s.last[i].fd || fds[i].events != s.last[i].events) return false;
  return true;
}

void StartOver(WaitSetState& s) {
  if (s.epfd >= 0) close(s.epfd);
  s.epfd = -1;
  s.watched.clear();
  s.lastValid = false;
}

bool Register(WaitSetState& s, const Watched& w, bool had) {
  epoll_event ev{};
  ev.events = uint16_t(w.events);
  ev.data.fd = w.fd;
  int done = epoll_ctl(s.epfd, had ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, w.fd, &ev);
  // Known but gone (its file was closed): anew. Unknown but there: changed.
  if (done != 0 && had && errno == ENOENT) done = epoll_ctl(s.epfd, EPOLL_CTL_ADD, w.fd, &ev);
  if (done != 0 && !had && errno == EEXIST) done = epoll_ctl(s.epfd, EPOLL_CTL_MOD, w.fd, &ev);
  return done == 0;
}

// Brings what epoll watches to this release's fds. Out of line: a waiting
// door's releases give the same fds again and again.
[[gnu::noinline]] void Reconcile(WaitSetState& s, const std::vector<pollfd>& fds) {
  s.want.clear();
  for (const pollfd& p : fds) {
    if (p.fd < 0) continue;  // poll() passes over these
    if (Watched* w = Find(s.want, p.fd)) w->events = short(w->events | p.events);
    else s.want.push_back(Watched{p.fd, p.events});
  }
  for (const Watched& w : s.watched)
    if (!Find(s.want, w.fd)) epoll_ctl(s.epfd, EPOLL_CTL_DEL, w.fd, nullptr);
  s.kept.clear();
  s.pollOnly = false;
  for (const Watched& w : s.want) {
    const Watched* had = Find(s.watched, w.fd);
    if ((had && had->events == w.events) || Register(s, w, had != nullptr)) s.kept.push_back(w);
    else s.pollOnly = true;  // a regular file, or an fd closed already: poll() answers for it
  }
  s.watched.swap(s.kept);
  s.last = fds;
  s.lastValid = true;
}

}  // namespace

[[TICK_PATH]] int WaitOnFds(std::vector<pollfd>& fds, int timeoutMs) {
  WaitSetState& s = state;
  if (s.epfd < 0 && !s.noEpoll) {
    s.epfd = epoll_create1(EPOLL_CLOEXEC);
    s.noEpoll = s.epfd < 0;
    s.lastValid = false;
  }
  if (s.noEpoll) return poll(fds.data(), fds.size(), timeoutMs);
  if (!SameAsLast(s, fds)) Reconcile(s, fds);
  if (s.pollOnly) return poll(fds.data(), fds.size(), timeoutMs);
  for (pollfd& p : fds) p.revents = 0;
  std::array<epoll_event, 32> got;
  int n = epoll_wait(s.epfd, got.data(), int(got.size()), timeoutMs);
  if (n <= 0) return n;
  int ready = 0;
  bool stray = false;
  for (int i = 0; i < n; ++i) {
    bool known = false;
    for (pollfd& p : fds) {
      if (p.fd != got[size_t(i)].data.fd) continue;
      known = true;
      auto revents = short(got[size_t(i)].events & uint16_t(p.events | POLLERR | POLLHUP));
      if (revents && !p.revents) ++ready;
      p.revents = short(p.revents | revents);
    }
    stray |= !known;
  }
  // A file still watched under a number that was given up without
  // ForgetHostFd (it lives on in another process): it would wake every
  // release from now on, so the watch starts over.
  if (stray) StartOver(s);
  return ready;
}

void ForgetHostFd(int fd) {
  WaitSetState& s = state;
  Watched* w = s.epfd >= 0 ? Find(s.watched, fd) : nullptr;
  if (!w) return;
  epoll_ctl(s.epfd, EPOLL_CTL_DEL, fd, nullptr);
  *w = s.watched.back();
  s.watched.pop_back();
  s.lastValid = false;
}

void ForgetAllHostFds() { StartOver(state); }

}  // namespace platform

// What a time-slice release sleeps on: the fds the host sources gave it.
//
// A waiting door gives the same few fds at every release (the caller's
// socket, the sysop's keyboard), so they stay registered with one epoll
// instance from one release to the next: a release that sleeps till the tick
// is one epoll_wait. poll() would look at every fd twice, queue on each and
// off again, and copy the array in and out, at every tick.
//
// Only a release whose fds differ from the last one's changes what is
// registered. A file epoll cannot watch (a regular file) makes the releases
// that wait on it use poll(), which answers for such a file at once, as it
// always did.
//
// epoll knows a file, not a number: an fd that was waited on must be
// forgotten before it is closed or another file is put under its number
// (dup2), or a new file under the same number would never wake a release.
// Removing a host source forgets every fd (sources come and go seldom: a
// port opened or closed, a console socket stopped).
#pragma once

#include <poll.h>

#include <vector>

namespace platform {

// Waits as poll(fds, timeoutMs) does and fills the revents the same way;
// returns what poll() would (the entries with revents, 0 at the time-out, -1
// with errno EINTR on a signal).
int WaitOnFds(std::vector<pollfd>& fds, int timeoutMs);
// Call before closing fd, or putting another file under its number.
void ForgetHostFd(int fd);
// Forgets every fd (the host sources were reset).
void ForgetAllHostFds();

}  // namespace platform

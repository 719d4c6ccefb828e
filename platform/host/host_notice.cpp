/*
 * Joins prefix, text and newline first, so that one write normally carries the whole line.
 */
#include "platform/host/host_notice.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

void HostNotice(std::string_view text) {
  std::string line = "membrix: ";
  line += text;
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // Any other error drops the rest; the caller isn't told.
    if (n <= 0) return;
    rest.remove_prefix(std::size_t(n));
  }
}

}  // namespace platform

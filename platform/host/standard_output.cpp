/*
 * Sends DOS output text through one replaceable sink, at first a loop of writes to the host's
 * stdout.
 */
#include "platform/host/standard_output.h"

#include <unistd.h>

namespace platform {
namespace {

void HostStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;
    // write may take only part of the text; the loop sends the rest.
    text.remove_prefix(size_t(n));
  }
}

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink = HostStdout;
  return sink;
}

}  // namespace

void WriteStandardOutput(std::string_view text) { Sink()(text); }

void WriteStandardOutputLine(std::string_view text) {
  Sink()(text);
  Sink()("\r\n");
}

void FlushStandardOutput() {}

void SetStandardOutputSink(std::function<void(std::string_view)> sink) {
  // An empty function brings back the host's stdout.
  Sink() = sink ? std::move(sink) : HostStdout;
}

}  // namespace platform

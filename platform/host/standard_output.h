// DOS standard output (handle 1). On the PC it is the console; the console
// module routes it to the local screen and, when there is no console, to the
// host's standard output so that a BBS log captures it.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

void WriteStandardOutput(std::string_view text);
void WriteStandardOutputLine(std::string_view text);  // text + CR LF
void FlushStandardOutput();

// The console installs its sink; until then text goes to the host's stdout.
void SetStandardOutputSink(std::function<void(std::string_view)> sink);

}  // namespace platform

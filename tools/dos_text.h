// The door's text files as the door reads them: code page 437, lines ended
// by CR LF (or CR, or LF alone), a Ctrl-Z ending the text, a last line
// without a line end still a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tools {

std::vector<std::string> DosTextLines(std::string_view bytes);

// Code page 437 text as UTF-8, for what a sysop reads on a terminal of today.
std::string Cp437ToUtf8(std::string_view text);

// The whole of a regular file; false with `error` set ("cannot read it: ...",
// "is a directory, not a file") when it cannot be had.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);

}  // namespace tools

// Text files of the door and of BBSes read on the host: their lines, code
// page 437 shown in UTF-8, a whole file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tools {

// A line of a text file: where its text lies and where the next line begins.
struct TextSpan {
  std::size_t begin = 0, end = 0, next = 0;
  bool ended = true;  // false for a last line without its line end
};

// The lines of a text file as DOS programs and BBSes of today write them: each
// ended by CR LF or LF (the CR is not part of the text), the text ending at a
// Ctrl-Z.
std::vector<TextSpan> TextLines(std::string_view bytes);

// The lines as the door's own text reader takes them (MEMBRIX.CFG): a CR alone
// ends a line too.
std::vector<std::string> DosTextLines(std::string_view bytes);

// Code page 437 text as UTF-8, for what a sysop reads on a terminal of today.
std::string Cp437ToUtf8(std::string_view text);

// `text` in double quotes as JSON writes a string: a quote and a backslash
// escaped, and a control byte as \u00XX, so a text never ends a line early.
std::string QuotedText(std::string_view text);

// The whole of a regular file; false with `error` set ("cannot read it: ...",
// "is a directory, not a file") when it cannot be had.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);

// All of `bytes` written to `fd`, however many writes it takes; false (errno
// says why) when a write fails or takes nothing.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace tools

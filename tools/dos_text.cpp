/*
 * Splits DOS text into lines, converts and quotes it for display, and moves whole files through
 * descriptors. TextLines reports positions rather than copies, so a caller can replace a line in
 * the original bytes; DosTextLines builds on it and copies the text out.
 */
#include "tools/dos_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

namespace tools {

std::vector<TextSpan> TextLines(std::string_view bytes) {
  // Without a Ctrl-Z, find returns npos and the whole size is kept.
  std::size_t size = std::min(bytes.find('\x1a'), bytes.size());
  std::vector<TextSpan> lines;
  for (std::size_t at = 0; at < size;) {
    std::size_t lf = bytes.find('\n', at);
    // An LF that is absent or lies past the Ctrl-Z does not end a line. "AB\r\nC" gives the spans
    // 0..2 with next 4, and 4..5 not ended.
    bool ended = lf < size;
    std::size_t end = ended ? lf : size;
    std::size_t next = ended ? lf + 1 : size;
    if (end > at && bytes[end - 1] == '\r') --end;
    lines.push_back({at, end, next, ended});
    at = next;
  }
  return lines;
}

std::vector<std::string> DosTextLines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (const TextSpan& span : TextLines(bytes)) {
    std::string_view text = bytes.substr(span.begin, span.end - span.begin);
    // "A\rB" gives "A" and "B"; what follows the last CR is added below, even when empty.
    for (std::size_t cr; (cr = text.find('\r')) != std::string_view::npos; text.remove_prefix(cr + 1))
      lines.emplace_back(text.substr(0, cr));
    lines.emplace_back(text);
  }
  return lines;
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (uint8_t(ch) >= 0x20 && uint8_t(ch) < 0x7f) out += ch;
    else out += platform::Cp437ToUtf8(uint8_t(ch));
  }
  return out;
}

std::string QuotedText(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (uint8_t(ch) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(ch)));
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  struct stat st{};
  // Checked on the open descriptor, so the file tested is the one read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "is a directory, not a file" : "is not a regular file";
    close(fd);
    return false;
  }
  // Failures above leave the caller's bytes untouched; a read error further down may leave part of
  // the file in them.
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot read it: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, std::size_t(n));
  }
  close(fd);
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace tools

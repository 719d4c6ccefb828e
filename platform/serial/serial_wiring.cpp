/*
 * Converts between the text of a COM port's wiring and its SerialWiring structure, in both
 * directions. Parsing splits the text at commas, handles the options first and then the target in
 * front of them, and stops at the first error with a message. Writing emits the target and then
 * the options that differ from a default-constructed SerialOptions, so the two directions must be
 * changed together when an option is added.
 */
#include "platform/serial/serial_wiring.h"

#include <charconv>
#include <cstdio>

namespace platform {
namespace {

constexpr long kMaxStallSeconds = 86400;

// substr clamps to the length of the text, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Succeeds when the whole text is one number that fits a long: "12x" fails because parsing stops
// at the x. A minus sign is accepted, so callers check the range themselves.
bool ParseNumber(std::string_view text, int base, long& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseOption(std::string_view option, SerialOptions& options, std::string& error) {
  long value = 0;
  if (option == "telnet") {
    options.telnet = true;
  } else if (option == "utf8") {
    // A UTF-8 terminal also keeps VT rules, so this one word switches on both layers.
    options.utf8 = options.vt = true;
  } else if (option == "vt") {
    options.vt = true;
  } else if (StartsWith(option, "uart=")) {
    if (!ParseUartModel(option.substr(5), options.model)) {
      error = "unknown UART: " + std::string(option.substr(5));
      return false;
    }
  } else if (StartsWith(option, "base=")) {
    std::string_view hex = option.substr(5);
    // from_chars does not accept a 0x prefix in base 16, so it is removed first; "0x3F8" and "3F8"
    // both give 3F8h.
    if (StartsWith(hex, "0x") || StartsWith(hex, "0X")) hex.remove_prefix(2);
    // The upper limit leaves room for eight register ports, FFF8h to FFFFh. Zero is refused
    // because in SerialOptions it stands for the standard address.
    if (!ParseNumber(hex, 16, value) || value <= 0 || value > 0xFFF8) {
      error = "bad base address: " + std::string(option.substr(5));
      return false;
    }
    options.base = uint16_t(value);
  } else if (StartsWith(option, "stall=")) {
    // Zero is valid here and means that stalled output never counts as a hang-up.
    if (!ParseNumber(option.substr(6), 10, value) || value < 0 || value > kMaxStallSeconds) {
      error = "bad stall time: " + std::string(option.substr(6));
      return false;
    }
    options.stallSeconds = int(value);
  } else if (StartsWith(option, "irq=")) {
    if (!ParseNumber(option.substr(4), 10, value) || value < 0 || value > 15) {
      error = "bad IRQ: " + std::string(option.substr(4));
      return false;
    }
    options.irq = int(value);
  } else {
    error = "unknown option: " + std::string(option);
    return false;
  }
  return true;
}

}  // namespace

bool ParseSerialWiring(std::string_view text, SerialWiring& wiring, std::string& error) {
  // Starts from the defaults, so nothing of an earlier wiring survives. After a failure the
  // structure may be partly filled.
  wiring = SerialWiring{};
  // The first comma ends the target, so a path cannot contain one.
  size_t comma = text.find(',');
  std::string_view target = text.substr(0, comma);
  std::string_view rest = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  // A single trailing comma leaves nothing to read and is accepted, but an empty item before
  // another comma is an unknown option. When a valued option is repeated, the last one wins.
  while (!rest.empty()) {
    size_t next = rest.find(',');
    if (!ParseOption(rest.substr(0, next), wiring.options, error)) return false;
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
  }
  long value = 0;
  if (StartsWith(target, "fd:")) {
    if (!ParseNumber(target.substr(3), 10, value) || value < 0 || value > 65535) {
      error = "bad fd: " + std::string(target.substr(3));
      return false;
    }
    wiring.kind = SerialWiring::Kind::kFd;
    wiring.fd = int(value);
  } else if (target == "stdio") {
    wiring.kind = SerialWiring::Kind::kStdio;
  } else if (StartsWith(target, "tcp:")) {
    std::string_view hostPort = target.substr(4);
    // The last colon separates the port, so colons in an IPv6 host stay with the host: "[::1]:23"
    // splits into "[::1]" and "23".
    size_t colon = hostPort.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == hostPort.size()) {
      error = "expected tcp:HOST:PORT";
      return false;
    }
    std::string_view host = hostPort.substr(0, colon);
    // The brackets belong to the notation, not the address, so the host is stored as "::1";
    // SerialWiringText puts them back.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    wiring.kind = SerialWiring::Kind::kTcp;
    wiring.host = std::string(host);
    // The port stays text and is not checked to be a number here.
    wiring.port = std::string(hostPort.substr(colon + 1));
  } else if (StartsWith(target, "unix:") && target.size() > 5) {
    wiring.kind = SerialWiring::Kind::kUnix;
    wiring.path = std::string(target.substr(5));
  } else if (StartsWith(target, "tty:") && target.size() > 4) {
    wiring.kind = SerialWiring::Kind::kTty;
    wiring.path = std::string(target.substr(4));
  } else {
    error = "expected fd:N, stdio, tcp:HOST:PORT, unix:PATH or tty:PATH";
    return false;
  }
  return true;
}

std::string SerialWiringText(const SerialWiring& wiring) {
  using Kind = SerialWiring::Kind;
  std::string text;
  switch (wiring.kind) {
    case Kind::kFd: text = "fd:" + std::to_string(wiring.fd); break;
    case Kind::kStdio: text = "stdio"; break;
    case Kind::kTcp: {
      // An IPv6 address keeps its brackets, so its colons are not the port's.
      bool colons = wiring.host.find(':') != std::string::npos;
      text = "tcp:" + (colons ? "[" + wiring.host + "]" : wiring.host) + ":" + wiring.port;
      break;
    }
    case Kind::kUnix: text = "unix:" + wiring.path; break;
    case Kind::kTty: text = "tty:" + wiring.path; break;
  }
  const SerialOptions& o = wiring.options;
  // A default-constructed copy to compare with, so the defaults are kept in one place, the struct
  // itself.
  const SerialOptions start;
  if (o.telnet) text += ",telnet";
  // utf8 alone is enough, since reading it back sets vt as well.
  if (o.utf8) text += ",utf8";
  else if (o.vt) text += ",vt";
  if (o.stallSeconds != start.stallSeconds) text += ",stall=" + std::to_string(o.stallSeconds);
  if (o.model != start.model) text += ",uart=" + std::string(UartModelName(o.model));
  if (o.base != start.base) {
    // A 16-bit base needs at most four hex digits and the terminating NUL, so eight bytes are
    // ample.
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", unsigned(o.base));
    text += ",base=" + std::string(hex);
  }
  if (o.irq != start.irq) text += ",irq=" + std::to_string(o.irq);
  return text;
}

}  // namespace platform

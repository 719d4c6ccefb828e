/*
 * Runs a line over a terminal device and tells two kinds apart by whether TIOCMGET works. With
 * modem lines, Refresh makes carrier follow DCD, and DTR is a real wire. Without them, as on a
 * pseudo-terminal, carrier ends when a read fails or the far end is gone, and dropping DTR closes
 * the fd. The constructor saves modes and flags before changing them; GiveBack restores them,
 * closes the fd and sets it to -1, which later calls check for.
 */
#include "platform/serial/line_tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/wait_set.h"

namespace platform {
namespace {

struct SpeedCode {
  uint32_t bitsPerSecond;
  speed_t code;
};

// Must stay in ascending order: SpeedFor takes the first entry that is high enough.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// The nearest rate at or above the one asked for (the divisor latch gives
// rates such as 115200/7 that no termios speed has).
speed_t SpeedFor(uint32_t bitsPerSecond) {
  // 115200/7 is about 16457, so 19200 is picked; a rate above 115200 falls through to B115200.
  for (const auto& s : kSpeeds)
    if (s.bitsPerSecond >= bitsPerSecond) return s.code;
  return B115200;
}

}  // namespace

TtyLine::TtyLine(std::string name, int fd) : HostLine(std::move(name)), fd_(fd) {
  if (fd_ < 0) {
    StartWithoutCarrier();
    return;
  }
  savedFlags_ = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, savedFlags_ | O_NONBLOCK);
  if (tcgetattr(fd_, &saved_) == 0) {
    restore_ = true;
    termios raw = saved_;
    cfmakeraw(&raw);
    // Raw bytes, but the framing stays as the BBS set the port up.
    constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    // cfmakeraw forces 8 bits without parity; a port set to 7 bits, even parity gets that back
    // here.
    raw.c_cflag = (raw.c_cflag & ~kFraming) | (saved_.c_cflag & kFraming);
    // CLOCAL makes the driver ignore DCD, so losing it does not hang up the tty under the door.
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~HUPCL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &raw);
  }
  int bits = 0;
  modemLines_ = ioctl(fd_, TIOCMGET, &bits) == 0;
  Refresh();
}

TtyLine::~TtyLine() {
  if (fd_ >= 0) GiveBack();
}

void TtyLine::GiveBack() {
  if (restore_) {
    // Back as the BBS had it, except that closing must not drop DTR.
    termios back = saved_;
    back.c_cflag &= ~HUPCL;
    tcsetattr(fd_, TCSANOW, &back);
  }
  fcntl(fd_, F_SETFL, savedFlags_);
  ForgetHostFd(fd_);
  close(fd_);
  // Keeps the destructor from closing again after a hang-up already did.
  fd_ = -1;
}

std::unique_ptr<HostLine> TtyLine::Open(std::string name, const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  auto line = std::make_unique<TtyLine>(name, fd);
  if (fd < 0) line->Log("cannot open tty:" + path);
  return line;
}

void TtyLine::Failed() { LoseCarrier(); }

size_t TtyLine::Transmit(const uint8_t* data, size_t size) {
  // Without an fd the bytes count as taken, so the sender does not wait for a line that is gone.
  if (fd_ < 0 || size == 0) return size;
  ssize_t n = write(fd_, data, size);
  if (n >= 0) return size_t(n);
  // Nothing was taken: the caller still holds the bytes and can offer them again.
  if (errno == EAGAIN || errno == EINTR) return 0;
  Failed();
  return size;
}

size_t TtyLine::Receive(uint8_t* data, size_t size) {
  if (fd_ < 0 || size == 0) return 0;
  ssize_t n = read(fd_, data, size);
  if (n > 0) return size_t(n);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // EIO (or end of file) on a pseudo-terminal: the other end has closed.
  if (!modemLines_) Failed();
  // With modem lines an empty or failed read is no hang-up; DCD decides that in Refresh.
  return 0;
}

void TtyLine::Refresh() {
  if (fd_ < 0) return;
  if (modemLines_) {
    int bits = 0;
    // A failed look changes nothing: carrier and handshake lines keep their last state.
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return;
    SetHandshakeLines(bits & TIOCM_CTS, bits & TIOCM_DSR, bits & TIOCM_RNG);
    if (bits & TIOCM_CAR) RaiseCarrier();
    else LoseCarrier();
    return;
  }
  if (!Carrier()) return;
  if (FarEndGone(fd_)) Failed();
}

LineSettings TtyLine::CurrentSettings() const {
  LineSettings s;
  termios t{};
  if (fd_ < 0 || !restore_ || tcgetattr(fd_, &t) != 0) return s;
  speed_t speed = cfgetospeed(&t);
  for (const auto& known : kSpeeds)
    if (known.code == speed) s.bitsPerSecond = known.bitsPerSecond;
  static constexpr uint8_t kBits[4] = {5, 6, 7, 8};
  tcflag_t size = t.c_cflag & CSIZE;
  s.dataBits = kBits[size == CS5 ? 0 : size == CS6 ? 1 : size == CS7 ? 2 : 3];
  s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  if (t.c_cflag & PARENB) {
    bool odd = t.c_cflag & PARODD;
    // CMSPAR makes the parity bit constant: 1 (mark) with PARODD, 0 (space) without.
    s.parity = (t.c_cflag & CMSPAR) ? (odd ? 'M' : 'S') : (odd ? 'O' : 'E');
  }
  return s;
}

void TtyLine::ApplySettings(const LineSettings& settings) {
  if (fd_ < 0) return;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return;
  speed_t speed = SpeedFor(settings.bitsPerSecond);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  // 5 to 8 data bits map to 0 to 3, so 7 gives index 2, CS7; the mask keeps other values inside
  // the table.
  t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[(settings.dataBits - 5) & 3];
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSTOPB);
  switch (settings.parity) {
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
  tcsetattr(fd_, TCSANOW, &t);
}

void TtyLine::SetModemBit(int bit, bool on) {
  // TIOCMBIS and TIOCMBIC touch just the given bit, so DTR and RTS do not disturb each other.
  if (fd_ >= 0 && modemLines_) ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void TtyLine::DtrChanged(bool on) {
  if (modemLines_) {
    SetModemBit(TIOCM_DTR, on);
    // The modem drops the call; DCD follows on the next look at the lines.
    if (!on) Log("hang-up");
    return;
  }
  if (on || fd_ < 0 || !Carrier()) return;
  // No DTR wire on a pseudo-terminal: leaving is the only way to hang up.
  Log("hang-up");
  LoseCarrier();
  GiveBack();
}

void TtyLine::RtsChanged(bool on) { SetModemBit(TIOCM_RTS, on); }

}  // namespace platform

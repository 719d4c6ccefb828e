// The far end of a serial port: a host resource that carries the caller's
// bytes (a socket, a tty, a telnet session, a loop-back for tests).
//
// A line is a non-blocking byte stream with modem lines. The devices of the
// virtual PC (the UART, the resident FOSSIL) move bytes through it from their
// host pump and never block on it:
//   - Transmit takes what the host accepts right now. A line that is down
//     (hung up, far end gone) swallows everything, as a modem without a call
//     does, so a UART never waits forever for a wire that is not there.
//   - Receive gives what has arrived, at most as much as the device can hold;
//     the rest stays in the host (socket buffer, tty queue), so nothing is
//     lost below the driver's ring.
//   - DTR and RTS are the PC's outputs. DTR going low hangs the line up (the
//     modem drops the call); RTS low only says "stop sending", which the
//     devices honour by not reading the line.
//   - Carrier, CTS, DSR and RI are the modem's outputs. Carrier is "the call is
//     connected"; a line drops it once when it finds its far end gone and logs
//     that to the VPC log.
//   - A far end that stops taking output (a frozen client, a full TCP window)
//     would hold the door for ever in its wait for transmit room: a socket
//     or pipe line (a BBS's standard I/O on a pty too) whose output has made
//     no progress for the stall limit drops the carrier, so the door ends as
//     on a hang-up. A tty's modem keeps its own flow control and carrier and
//     never stalls this way.
//
// Both devices of a COM port share one line, as the UART and a FOSSIL on a
// real PC share one chip: the line's DTR and RTS are the chip's MCR bits.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct ModemLines {
  bool carrier = false;  // DCD
  bool cts = false;
  bool dsr = false;
  bool ri = false;
};

// Line settings as the UART's divisor latch and LCR give them; a tty applies
// them, a socket has no wire speed and ignores them.
struct LineSettings {
  uint32_t bitsPerSecond = 115200;
  uint8_t dataBits = 8;     // 5..8
  char parity = 'N';        // N O E M S
  uint8_t stopBits = 1;     // 1 or 2
};

// Which device of the port reads the line. The UART reads it until the door
// initialises the resident FOSSIL on the same port; then the FOSSIL's buffer
// takes over.
enum class LineReader { kUart, kFossil };

class HostLine {
 public:
  explicit HostLine(std::string name = "line") : name_(std::move(name)) {}
  virtual ~HostLine() = default;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  // The name used in log lines, e.g. "COM1".
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Hands bytes to the host without blocking; returns how many it took. A
  // line that is down takes (and drops) them all.
  virtual size_t Transmit(const uint8_t* data, size_t size) = 0;
  // Reads up to size bytes that have arrived, without blocking; 0 when none.
  virtual size_t Receive(uint8_t* data, size_t size) = 0;
  // Pushes output the line queued itself (telnet replies); never blocks.
  virtual void Flush() {}
  // Brings the modem lines up to date with the far end (non-blocking).
  virtual void Refresh() {}
  // Applies bit rate and framing where the line has a wire (ttys).
  virtual void ApplySettings(const LineSettings&) {}
  // The rate and framing the line had when the door got it (a tty the BBS
  // set up); the UART's divisor latch and LCR start from them.
  virtual LineSettings CurrentSettings() const { return LineSettings{}; }

  // The fd a time-slice release waits on; -1 when the line has none.
  virtual int PollFd() const = 0;
  // Events the line needs for itself (POLLOUT while its own output is queued).
  virtual short WantedEvents() const { return 0; }

  // DTR and RTS as the PC drives them. Changes are logged; DTR going low
  // hangs the line up.
  void SetDtr(bool on);
  void SetRts(bool on);
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }

  ModemLines Lines() const { return lines_; }
  bool Carrier() const { return lines_.carrier; }

  // A break the far end sent (telnet's BREAK command); the UART shows it in LSR.
  bool TakeBreak() {
    bool received = break_;
    break_ = false;
    return received;
  }

  // Seconds without output progress after which a socket or pipe line
  // counts as gone; 0 never.
  void SetStallLimit(int seconds) { stall_.limitMs = int64_t(seconds) * 1000; }

  LineReader Reader() const { return reader_; }
  void SetReader(LineReader reader) { reader_ = reader; }

 protected:
  // What the backends do when DTR or RTS change.
  virtual void DtrChanged(bool on) = 0;
  virtual void RtsChanged(bool) {}

  // Backends report the far end through these. Carrier loss is logged once
  // per call; a carrier that comes back (a tty) is logged too.
  void LoseCarrier();
  void RaiseCarrier();
  void ReceiveBreak() { break_ = true; }
  void StartWithoutCarrier() { lines_.carrier = false; }  // a line that never connected
  // True when the stream on fd has ended or failed (the far end closed it,
  // or stopped sending), whatever bytes of it still wait to be read.
  static bool FarEndGone(int fd);
  // A non-blocking stream on fd (a socket, a pipe, a pty), as the fd and the
  // standard-I/O lines use it: a write takes what the host takes (a failure
  // is the far end gone: everything taken, the carrier lost); a read gives
  // what waits, its end the hang-up; a refresh looks for a stall and for an
  // end the last read did not see.
  size_t WriteStream(int fd, bool socket, bool stalls, const uint8_t* data, size_t size);
  size_t ReadStream(int fd, bool socket, uint8_t* data, size_t size);
  void RefreshStream(int fd);
  void SetHandshakeLines(bool cts, bool dsr, bool ri);
  // Backends that can stall report every transmit (bytes asked for, bytes
  // taken) and look for a stall on every refresh.
  void NoteTransmit(size_t asked, size_t taken);
  void CheckStall();
  void Log(std::string_view event) const;
  // A decorator leaves the logging to the line it wraps, so events show once.
  void SetLogging(bool on) { logging_ = on; }

 private:
  // Output that waits for the far end: since when nothing went out, and when
  // the device last tried (a device that stopped trying has nothing left).
  struct StallWatch {
    int64_t limitMs = 0;
    int64_t blockedSinceMs = -1;
    int64_t lastAttemptMs = 0;
  };

  bool logging_ = true;
  bool drainedSinceRefresh_ = false;  // the last read took all the host had
  bool break_ = false;
  StallWatch stall_;
  std::string name_;
  ModemLines lines_{true, true, true, false};
  bool dtr_ = true;  // the BBS hands the door a port with DTR and RTS up
  bool rts_ = true;
  LineReader reader_ = LineReader::kUart;
};

}  // namespace platform

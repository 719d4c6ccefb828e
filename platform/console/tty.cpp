#include "platform/console/tty.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ansi_bbs.h"
#include "platform/bios/speaker.h"
#include "platform/console/video.h"
#include "platform/cp437.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/memory.h"
#include "platform/host/host_clock.h"
#include "platform/runtime/runtime.h"

namespace platform::tty {
namespace {

// Entering: alternate screen, no auto-wrap (so the bottom-right cell never
// scrolls the terminal), cursor hidden until the first frame says otherwise.
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";

volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;

// Read by the fatal-signal handler: plain data only.
struct Saved {
  termios modes;
  bool haveModes = false;
  volatile sig_atomic_t terminalTaken = 0;
  volatile sig_atomic_t socket = 0;  // a sysop's socket: one gone must not raise SIGPIPE
  int inFd = -1, outFd = -1;
};
Saved saved;

bool WriteAll(int fd, const char* data, size_t size) {
  int stalls = 0;
  while (size > 0) {
    ssize_t n = saved.socket ? send(fd, data, size, MSG_NOSIGNAL) : write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A terminal that takes nothing for a second loses the rest of the
      // frame; the next one draws everything again.
      if (++stalls > 10) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}
bool WriteAll(int fd, const std::string& s) { return WriteAll(fd, s.data(), s.size()); }

// Async-signal-safe: only write and tcsetattr.
void GiveBackTerminal() {
  if (!saved.terminalTaken) return;
  saved.terminalTaken = 0;
  WriteAll(saved.outFd, kLeaveSequence, sizeof kLeaveSequence - 1);
  if (saved.haveModes) tcsetattr(saved.inFd, TCSANOW, &saved.modes);
}

void OnResize(int) { resized = 1; }
void OnContinue(int) { continued = 1; }

// Sends what it can to the sysop's socket without waiting; false once the
// sysop's side is gone.
bool SendUnsent() {
  auto& t = Tty();
  while (!t.unsent.empty()) {
    ssize_t n = send(t.outFd, t.unsent.data(), t.unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      t.unsent.clear();  // the console notices the detach when it reads
      return false;
    }
    t.unsent.erase(0, size_t(n));
  }
  return true;
}

// Output for the terminal: written out on a terminal, queued on a socket.
bool Emit(const std::string& bytes) {
  auto& t = Tty();
  if (!t.socket) return WriteAll(t.outFd, bytes);
  t.unsent += bytes;
  return SendUnsent();
}

void MeasureTerminal(Painter& p, int fd) {
  if (Tty().socket) {
    p.terminalRows = kVideoRowsDense;
    p.terminalColumns = kVideoColumns;
    return;
  }
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    p.terminalRows = ws.ws_row;
    p.terminalColumns = ws.ws_col;
    return;
  }
  const char* lines = std::getenv("LINES");
  const char* columns = std::getenv("COLUMNS");
  p.terminalRows = lines && std::atoi(lines) > 0 ? std::atoi(lines) : kVideoRowsNormal;
  p.terminalColumns = columns && std::atoi(columns) > 0 ? std::atoi(columns) : kVideoColumns;
}

void TakeTerminal() {
  auto& t = Tty();
  if (isatty(t.inFd) && tcgetattr(t.inFd, &saved.modes) == 0) {
    saved.haveModes = true;
    termios raw = saved.modes;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(t.inFd, TCSANOW, &raw);
  }
  saved.inFd = t.inFd;
  saved.outFd = t.outFd;
  saved.socket = t.socket;
  Emit(kEnterSequence);
  if (t.socket) Emit(kSizeQuery);
  saved.terminalTaken = 1;
  MeasureTerminal(t.painter, t.outFd);
  Painter fresh;
  fresh.terminalRows = t.painter.terminalRows;
  fresh.terminalColumns = t.painter.terminalColumns;
  t.painter = fresh;
  t.lastFrameMs = -1;
}

// What a frame is drawn from, as raw bytes: video memory, the video state in
// the BIOS data area and the mode. A screen that did not change costs a
// comparison, not a frame.
size_t TakeScreenBytes(ScreenBytes& out) {
  size_t n = 0;
  out[n++] = uint8_t(VideoMode());
  out[n++] = uint8_t(ScreenRows());
  for (uint16_t ofs = kBdaVideoFirst; ofs <= kBdaVideoLast; ++ofs) out[n++] = *MemoryAt(FarPtr{kBiosDataSeg, ofs});
  for (uint16_t ofs = kBdaVideoRowsFirst; ofs <= kBdaVideoRowsLast; ++ofs) out[n++] = *MemoryAt(FarPtr{kBiosDataSeg, ofs});
  const size_t cellBytes = std::min(size_t(ScreenRows() * ScreenColumns() * 2), kScreenCellBytes);
  std::memcpy(out.data() + n, MemoryAt(FarPtr{VideoSegment(), 0}), cellBytes);
  return n + cellBytes;
}

// Compared where it lies, without a copy: an idle door does this once a tick.
[[gnu::hot]] bool ScreenChanged() {
  auto& t = Tty();
  const uint8_t* shown = t.shownBytes.data();
  const size_t cellBytes = std::min(size_t(ScreenRows() * ScreenColumns() * 2), kScreenCellBytes);
  if (t.shownBytesSize != 2 + kBdaVideoBytes + cellBytes) return true;
  if (shown[0] != uint8_t(VideoMode()) || shown[1] != uint8_t(ScreenRows())) return true;
  constexpr size_t kStateBytes = kBdaVideoLast + 1 - kBdaVideoFirst;
  if (std::memcmp(shown + 2, MemoryAt(FarPtr{kBiosDataSeg, kBdaVideoFirst}), kStateBytes) != 0 ||
      std::memcmp(shown + 2 + kStateBytes, MemoryAt(FarPtr{kBiosDataSeg, kBdaVideoRowsFirst}),
                  kBdaVideoBytes - kStateBytes) != 0)
    return true;
  return std::memcmp(shown + 2 + kBdaVideoBytes, MemoryAt(FarPtr{VideoSegment(), 0}), cellBytes) != 0;
}

// Draws what changed when the frame rate allows; true when it looked and
// found nothing to draw.
[[gnu::hot]] bool RenderWhenDue() {
  auto& t = Tty();
  if (!t.active || t.suspended) return false;
  if (continued) {
    // Stopped and continued from outside: someone may have changed the modes.
    continued = 0;
    TakeTerminal();
  }
  if (resized) {
    resized = 0;
    MeasureTerminal(t.painter, t.outFd);
    t.painter.redrawAll = true;
    RenderNow();
    return false;
  }
  if (t.socket && !t.unsent.empty()) SendUnsent();  // the rest of the last frame
  if (t.lastFrameMs < 0 || HostNowMs() - t.lastFrameMs >= kFrameIntervalMs) {
    if (!t.painter.redrawAll && !ScreenChanged()) return true;
    RenderNow();
  }
  return false;
}

[[gnu::hot]] void RenderIfDue() { RenderWhenDue(); }

// The door is about to wait: show what it did, if the frame rate allows, or
// wake when it does.
// Nothing that the program draws changes while it waits: after the release
// the renderer is looked at only when it asks for it here.
[[gnu::hot]] void RenderBeforeWait(std::vector<pollfd>& fds) {
  bool unchanged = RenderWhenDue();
  auto& t = Tty();
  if (t.active && t.socket && !t.unsent.empty()) {
    fds.push_back(pollfd{t.outFd, POLLOUT, 0});  // the rest of a frame goes when the sysop's side takes it
    return;
  }
  if (unchanged || !t.active || t.suspended || t.lastFrameMs < 0 || !ScreenChanged()) return;
  WakeWithinMs(int(kFrameIntervalMs - (HostNowMs() - t.lastFrameMs)));
}

void RingBell() {
  auto& t = Tty();
  if (t.active && !t.suspended) Emit("\a");
}

// After the alternate screen is gone, the last screen stays readable in the
// terminal as plain text, as a DOS program's screen stays after it ends.
std::string FinalScreenText() {
  std::vector<std::string> lines;
  for (int row = 1; row <= ScreenRows(); ++row) {
    std::string line;
    int last = 0;
    for (int col = 1; col <= ScreenColumns(); ++col)
      if ((VideoCell(col, row) & 0xFF) != ' ' && (VideoCell(col, row) & 0xFF) != 0) last = col;
    for (int col = 1; col <= last; ++col) AppendUtf8(line, Cp437ToUnicode(uint8_t(VideoCell(col, row))));
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (auto& l : lines) text += l + "\r\n";
  return text;
}

}  // namespace

Snapshot TakeSnapshot() {
  Snapshot s;
  s.rows = ScreenRows();
  s.columns = ScreenColumns();
  s.cells.resize(size_t(s.rows * s.columns));
  for (int row = 1; row <= s.rows; ++row)
    for (int col = 1; col <= s.columns; ++col) s.cells[size_t((row - 1) * s.columns + col - 1)] = VideoCell(col, row);
  s.cursorColumn = CursorColumn();
  s.cursorRow = CursorRow();
  s.cursorVisible = CursorVisible();
  // Cursor shape start line (0040:0061): 0..3 of an 8-line cell is a block or half block.
  s.cursorBlock = (*MemoryAt(FarPtr{kBiosDataSeg, uint16_t(bda::kCursorShape + 1)}) & 0x1F) < 4;
  s.mono = VideoMode() == 7;
  return s;
}

std::string AttributeSgr(uint8_t attribute, bool mono) {
  int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
  bool blink = attribute & 0x80;
  std::string sgr = "\x1b[0";
  if (mono) {
    // The monochrome adapter knows underline (foreground 1), bright,
    // reverse (grey background, black foreground) and invisible (all black).
    if (bg == 7 && (fg & 7) == 0) {
      sgr += ";7";
    } else if ((fg & 7) == 0) {
      sgr += ";30;40";
    } else {
      sgr += (fg & 8) ? ";97" : ";37";
      sgr += ";40";
      if ((fg & 7) == 1) sgr += ";4";
    }
  } else {
    sgr += (fg & 8) ? ";9" : ";3";
    sgr += kAnsiColourDigits[fg & 7];
    sgr += ";4";
    sgr += kAnsiColourDigits[bg];
  }
  if (blink) sgr += ";5";
  return sgr + "m";
}

std::string Paint(Painter& p, const Snapshot& now) {
  std::string out;
  size_t cellCount = now.cells.size();
  if (p.shownRows != now.rows || p.shown.size() != cellCount) p.redrawAll = true;
  if (p.redrawAll) {
    out += "\x1b[0m\x1b[2J";
    p.shown.assign(cellCount, -1);
    p.shownRows = now.rows;
    p.attr = -1;
    p.row = p.column = -1;
    p.cursorShown = -1;
    p.cursorBlock = -1;
    p.redrawAll = false;
  }
  int rows = std::min(now.rows, p.terminalRows);
  int columns = std::min(now.columns, p.terminalColumns);
  char position[32];
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      size_t i = size_t(row * now.columns + col);
      uint16_t cell = now.cells[i];
      if (p.shown[i] == cell) continue;
      if (p.row != row || p.column != col) {
        std::snprintf(position, sizeof position, "\x1b[%d;%dH", row + 1, col + 1);
        out += position;
      }
      int attr = cell >> 8;
      if (attr != p.attr) {
        out += AttributeSgr(uint8_t(attr), now.mono);
        p.attr = attr;
      }
      AppendUtf8(out, Cp437ToUnicode(uint8_t(cell)));
      p.shown[i] = cell;
      p.row = row;
      // At the terminal's last column the cursor stays put (no auto-wrap).
      p.column = col + 1 < p.terminalColumns ? col + 1 : -1;
    }
  }
  int cursorRow = now.cursorRow - 1, cursorCol = now.cursorColumn - 1;
  bool show = now.cursorVisible && cursorRow < rows && cursorCol < columns;
  if (show && (p.row != cursorRow || p.column != cursorCol)) {
    std::snprintf(position, sizeof position, "\x1b[%d;%dH", cursorRow + 1, cursorCol + 1);
    out += position;
    p.row = cursorRow;
    p.column = cursorCol;
  }
  if (show && int(now.cursorBlock) != p.cursorBlock) {
    out += now.cursorBlock ? "\x1b[2 q" : "\x1b[4 q";  // steady block or underline
    p.cursorBlock = now.cursorBlock;
  }
  if (int(show) != p.cursorShown) {
    out += show ? "\x1b[?25h" : "\x1b[?25l";
    p.cursorShown = show;
  }
  return out;
}

TtyState& Tty() {
  static TtyState state;
  return state;
}

void RenderNow() {
  auto& t = Tty();
  if (!t.active || t.suspended) return;
  // A frame still on its way to the sysop's socket holds the next one back.
  if (t.socket && (!SendUnsent() || !t.unsent.empty())) return;
  t.lastFrameMs = HostNowMs();
  t.shownBytesSize = TakeScreenBytes(t.shownBytes);
  std::string frame = Paint(t.painter, TakeSnapshot());
  if (!frame.empty() && !Emit(frame)) t.painter.redrawAll = true;
}

namespace {

void Start(int inFd, int outFd, bool socket) {
  auto& t = Tty();
  if (t.active) RestoreTty();
  t.inFd = inFd;
  t.outFd = outFd;
  t.suspended = false;
  t.socket = socket;
  t.unsent.clear();
  TakeTerminal();
  t.active = true;

  AtFatalSignal(GiveBackTerminal);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);

  static bool atExitHooked = false;
  if (!atExitHooked) {
    atExitHooked = true;
    std::atexit([] { GiveBackTerminal(); });
  }
  t.sourceId = AddHostSource(HostSource{RenderIfDue, RenderBeforeWait, false});
  // The sysop's socket is given back by the console's own exit hook, once,
  // not once per attach.
  if (!socket) AtPlatformExit(RestoreTty);
  SetTerminalBell(RingBell);
}

}  // namespace

void StartTty(int inFd, int outFd) { Start(inFd, outFd, false); }

void AttachTerminal(int fd) { Start(fd, fd, true); }

void SetTerminalSize(int rows, int columns) {
  auto& t = Tty();
  if (rows <= 0 || columns <= 0) return;
  t.painter.terminalRows = rows;
  t.painter.terminalColumns = columns;
  t.painter.redrawAll = true;
}

void DetachTerminal() {
  auto& t = Tty();
  if (!t.active) return;
  t.active = false;
  t.suspended = false;
  t.unsent.clear();
  if (t.sourceId) RemoveHostSource(t.sourceId);
  t.sourceId = 0;
  SetTerminalBell(nullptr);
  saved.terminalTaken = 0;  // its fd is about to be closed, and its number may be reused
}

void RestoreTty() {
  auto& t = Tty();
  if (!t.active) return;
  bool wasShown = !t.suspended;
  if (wasShown) RenderNow();
  // At the end the sysop's side may take its time: what is queued goes first.
  if (t.socket && !t.unsent.empty()) WriteAll(t.outFd, t.unsent);
  t.unsent.clear();
  t.active = false;
  t.suspended = false;
  if (t.sourceId) RemoveHostSource(t.sourceId);
  t.sourceId = 0;
  SetTerminalBell(nullptr);
  GiveBackTerminal();
  if (wasShown) WriteAll(t.outFd, FinalScreenText());
}

void SuspendTty() {
  auto& t = Tty();
  if (!t.active || t.suspended) return;
  RenderNow();
  // On a sysop's socket the rest of a frame goes first: the leave sequence
  // must not land inside one of its escape sequences.
  if (t.socket && !t.unsent.empty()) WriteAll(t.outFd, t.unsent);
  t.unsent.clear();
  t.suspended = true;
  GiveBackTerminal();
}

void ResumeTty() {
  auto& t = Tty();
  if (!t.active || !t.suspended) return;
  t.suspended = false;
  TakeTerminal();
  RenderNow();
}

}  // namespace platform::tty

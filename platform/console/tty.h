// The host terminal renderer: shows the virtual PC's text screen on the
// sysop's terminal (VPC_CONSOLE=tty) and keeps that terminal in raw mode for
// the keyboard.
//
// The screen is drawn as cells: video memory is diffed against what the
// terminal already shows, and only changed cells and the cursor are sent, as
// ANSI positioning, SGR colours (16 foreground colours, 8 backgrounds, blink),
// UTF-8 glyphs of code page 437, and the cursor as block or underline. So no byte the door writes ever reaches
// the terminal as it is. Frames are coalesced: at most kFrameIntervalMs
// apart, and at once when the door releases its time slice (the wait is
// where a PC would have shown everything anyway). The 80-column screen sits at
// the terminal's top left, clipped when the terminal is smaller; a resize
// (SIGWINCH) redraws it all.
//
// The terminal comes back as it was (modes, main screen, cursor shown) at
// every end: the platform's exit hooks, exit(), and the signals that end the
// process on the spot (AtFatalSignal), which restore and then re-raise.
//
// The same renderer draws on an attached sysop's socket (VPC_CONSOLE=unix:PATH):
// there the terminal's size is assumed (80 columns, 50 rows, so either text
// mode shows whole at the top left) and frames are written without ever
// blocking the door: a frame the sysop's side has not taken yet holds the
// next one back, and the changes meanwhile go out together after it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::tty {

constexpr int kFrameIntervalMs = 33;

// What the screen holds at one moment.
struct Snapshot {
  int rows = 25, columns = 80;
  std::vector<uint16_t> cells;  // rows * columns, attribute << 8 | character
  int cursorColumn = 1, cursorRow = 1;  // 1-based
  bool cursorVisible = true;
  bool cursorBlock = false;  // the shape starts in the cell's top half
  bool mono = false;
};
Snapshot TakeSnapshot();

// What the terminal shows, as far as the painter knows.
struct Painter {
  int terminalRows = 25, terminalColumns = 80;
  bool redrawAll = true;           // first frame, resize, a mode change
  std::vector<int32_t> shown;      // per cell of the snapshot; -1 unknown
  int shownRows = 0;
  int attr = -1;                   // SGR in force, -1 unknown
  int row = -1, column = -1;       // terminal cursor (0-based), -1 unknown
  int cursorShown = -1;            // 1 shown, 0 hidden, -1 unknown
  int cursorBlock = -1;            // 1 block, 0 underline, -1 unknown
};

// The escape sequences that bring the terminal from what it shows to the snapshot.
std::string Paint(Painter& painter, const Snapshot& now);
// The SGR sequence for a PC attribute ("\e[0;...m").
std::string AttributeSgr(uint8_t attribute, bool mono);

// What the video BIOS keeps in its data area: 0040:0049 .. 0040:0066 (mode,
// columns, page, cursor, shape, CRTC) and 0040:0084 .. 0040:0085 (rows,
// font). Not what lies between: the tick count moves there at every tick.
constexpr uint16_t kBdaVideoFirst = 0x49, kBdaVideoLast = 0x66;
constexpr uint16_t kBdaVideoRowsFirst = 0x84, kBdaVideoRowsLast = 0x85;
constexpr int kBdaVideoBytes = (kBdaVideoLast + 1 - kBdaVideoFirst) + (kBdaVideoRowsLast + 1 - kBdaVideoRowsFirst);
constexpr size_t kScreenCellBytes = 50 * 80 * 2;
using ScreenBytes = std::array<uint8_t, 2 + kBdaVideoBytes + kScreenCellBytes>;

struct TtyState {
  bool active = false;
  bool suspended = false;
  int inFd = -1, outFd = -1;
  Painter painter;
  long long lastFrameMs = -1;
  int sourceId = 0;
  bool socket = false;   // an attached sysop's socket, not a terminal
  std::string unsent;    // socket: what the sysop's side has not taken yet
  ScreenBytes shownBytes{};  // what the last frame was drawn from
  size_t shownBytesSize = 0;
};
TtyState& Tty();

// Raw mode on inFd (if a terminal), alternate screen on outFd, renderer as a
// host source, restore hooks.
void StartTty(int inFd, int outFd);
// The renderer on an attached sysop's socket: the whole screen at once, then
// what changes.
void AttachTerminal(int fd);
// The sysop's side went away: nothing more is written there, nothing restored.
void DetachTerminal();
// What an attached sysop's terminal is asked at once: its size, by moving the
// cursor as far as it goes and asking where it is then (the answer is
// ESC [ rows ; columns R); until it answers, 80 columns and 50 rows are assumed.
constexpr char kSizeQuery[] = "\x1b" "7\x1b[999;999H\x1b[6n\x1b" "8";
// The size the sysop's terminal told: the screen is clipped to it from the next frame on.
void SetTerminalSize(int rows, int columns);
// Draws what changed, now.
void RenderNow();
// Gives the terminal back (cooked mode, main screen, cursor on); idempotent.
void RestoreTty();
// What RestoreTty sends: plain colours, the terminal's own cursor shape, the
// cursor shown, auto-wrap on, the main screen. A program that started the
// door sends it too when the door died of a signal it could not catch.
constexpr char kLeaveSequence[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h\x1b[?1049l";
// Around a child program that uses the terminal (the shell): restore, and take it again with a full redraw.
void SuspendTty();
void ResumeTty();

}  // namespace platform::tty

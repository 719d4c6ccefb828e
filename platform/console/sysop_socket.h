// The sysop's console of a headless node (VPC_CONSOLE=unix:PATH): the door
// listens on a Unix socket, and a sysop attaches with a stock tool
//   socat -,raw,echo=0,escape=0x1d UNIX-CONNECT:PATH     (Ctrl-] detaches)
// gets the whole local screen drawn at once, and drives the door with the same
// keys as on its terminal. The sysop's terminal is asked its size on attaching
// (80 columns and 50 rows are assumed until it answers, or if it never does).
// Detaching leaves the door running. One sysop at a
// time: a second one is told so in one line and let go.
//
// The socket is the sysop's keyboard and screen, so only the door's own user
// (or root) may attach: the socket file is made 0600 and the peer's uid is
// checked on every connection. The file is removed at every end: the exit
// hooks, exit(), and the signals that end the process on the spot. A file
// left by a door that died (nobody listens) is replaced; one a live door
// listens on is not taken, nor is a path that is no socket.
//
// Nobody attached, the door pays for the socket only with one more fd in its
// time-slice wait.
#pragma once

#include <string>
#include <string_view>

namespace platform::sysop_socket {

struct SysopSocketState {
  std::string path;
  int listenFd = -1;
  int sysopFd = -1;
  int sourceId = 0;
  long long attachedMs = 0;
  bool awaitingSize = false;  // the terminal's answer to the size query may still come
  std::string held;           // what may be the start of that answer
};

// How long after attaching the answer to the size query is looked for: it
// comes at once from a terminal that gives it, and before anything typed.
constexpr int kSizeAnswerMs = 1000;

// ESC [ rows ; columns R at the start of text: kAnswer (its length in used),
// kPartial (text may still become one), kNoAnswer.
enum class SizeAnswer { kAnswer, kPartial, kNoAnswer };
SizeAnswer ParseSizeAnswer(std::string_view text, int& rows, int& columns, size_t& used);
SysopSocketState& SysopSocket();

// The line a second sysop gets before being let go.
constexpr char kBusyLine[] = "Another sysop is attached to this node.\r\n";
// The line a connection from another user gets.
constexpr char kRefusedLine[] = "Not allowed: this node's console belongs to another user.\r\n";

// Listens at path; on failure says why in error and listens nowhere.
bool StartSysopSocket(const std::string& path, std::string& error);
// Lets the sysop go, closes the socket and removes its file; idempotent.
void StopSysopSocket();

// While a child program has the sysop's terminal (sysop_pty.h), the door does
// not poll the console; these are what it does meanwhile:
// takes the connections waiting (a second sysop is told so and let go),
void AcceptWaiting();
// lets the attached sysop go (they left),
void LetSysopGo();
// and, with the terminal taken back (and asked its size again), looks for
// the answer before the keys again.
void ExpectSizeAnswer();

}  // namespace platform::sysop_socket

// The drop files today's BBSes leave for a door (DOOR32.SYS, DOOR.SYS,
// DORINFO<n>.DEF, CHAIN.TXT), read from their bytes into one description of
// the call, and the write-back of what the door changed into DOOR.SYS, the one
// of them that BBSes read back.
//
// Parsing is pure (bytes in, a call or a precise error out), so it can be
// tested and fuzzed without files. A drop file is outside input: every text
// that comes out of it holds no control bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// The door file keeps the node number in one byte.
inline constexpr int kMaxNode = 255;

enum class DropKind : uint8_t { kDoor32Sys, kDoorSys, kDorInfo, kChainTxt };

// The name a sysop knows the kind by (DOOR32.SYS, DORINFO<n>.DEF, ...).
std::string_view DropKindName(DropKind kind);

// How the BBS hands over the caller's line, as far as the drop file says.
enum class DropLine : uint8_t {
  kLocal,   // a sysop at the console: no line at all
  kSocket,  // DOOR32.SYS comm type 2: an inherited socket carrying raw telnet
  kSerial,  // DOOR32.SYS comm type 1: an inherited serial device handle
  kRemote,  // DOOR.SYS, DORINFO, CHAIN.TXT: remote, on whatever the BBS wires
};

struct DropCall {
  DropKind kind = DropKind::kDoor32Sys;
  DropLine line = DropLine::kLocal;
  int handle = -1;           // DOOR32.SYS line 2; -1 when the BBS gave none
  long baud = 0;
  std::string bbsName;       // code page 437 as written, control bytes removed
  std::string sysopName;
  std::string userName;      // the caller's real name (the alias when none is given)
  std::string alias;
  std::string location;
  std::string phone;
  int securityLevel = 0;     // 0..65535
  int minutesLeft = 0;       // -32768..32767 (what the door file can hold)
  bool ansi = false;
  int pageLength = 24;
  std::optional<int> node;   // 0..255 when the drop file names one
  // What the BBS keeps of the caller beyond this call, for the door's status
  // bar and macros (tools/README.md lists where each comes from); 0 or empty
  // when the drop file has none. Never a reason to refuse the call.
  long lockedBaud = 0;       // the rate between computer and modem
  int calls = 0, uploads = 0, downloads = 0, messagesLeft = 0, conference = 0;
  long uploadKb = 0, downloadKb = 0, downloadKbPerDay = 0;
  std::string lastDate, lastTime, birthDate, comment;
};

struct DropError {
  std::string file;    // the drop file's name as given
  int line = 0;        // 1-based; 0 when the error is the file as a whole
  std::string reason;
  // "FILE line N: REASON" (or "FILE: REASON"), one line for the sysop.
  std::string Text() const;
};

struct DropParse {
  std::optional<DropCall> call;
  DropError error;  // when there is no call
};

// What kind of drop file `fileName` (its last component) holds: by its name
// first, else by its contents (11 lines DOOR32.SYS; 13 DORINFO; 31 or 52 lines
// DOOR.SYS when the first starts with COM, else 31 lines CHAIN.TXT).
std::optional<DropKind> RecogniseDropFile(std::string_view fileName, std::string_view bytes);

// Reads a drop file of any kind. `fileName` names it in errors and, for
// DORINFO<n>.DEF, gives the node.
DropParse ParseDropFile(std::string_view fileName, std::string_view bytes);

// What the door changed during the call, to be written back.
struct DropOutcome {
  int minutesLeft = 0;
  int securityLevel = 0;
};

// DOOR.SYS with the seconds and minutes left (lines 18 and 19) and the
// security level (line 15) of `outcome`, every other byte as it was. A value
// the door did not change (against `before`) keeps its line as it stands, so
// a seconds count the BBS wrote survives a call that used no minute.
std::string UpdateDoorSys(std::string_view bytes, const DropCall& before, const DropOutcome& outcome);

}  // namespace tools

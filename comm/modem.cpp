#include "comm/modem.h"

#include <new>
#include <string>

#include "comm/port_reads.h"
#include "comm/timer.h"

namespace comm {

using platform::ShortString;

namespace {

// --- The built-in tables -----------------------------------------------------
// Each is data the modem record points at, preceded by its title.
//
// Command table: entries of a length byte (the text's length plus the length
// and flags bytes), the flags byte, the text and the command code; a zero
// length ends it.
struct CommandEntry {
  uint8_t code;
  const char* text;
  uint8_t flags;
};
constexpr CommandEntry kCommands[] = {
    //  code  text    flags
    {1, "A", 7},      // answer: prefix, CR, long wait
    {2, "A/", 0},     // repeat the last command
    {3, "C", 3},      //
    {4, "D", 15},     // dial: long wait
    {5, "E", 3},      // echo
    {6, "F", 3},      //
    {7, "H", 3},      // hang up
    {8, "M", 3},      // speaker
    {9, "O", 3},      // back on line
    {10, "Q", 3},     // quiet
    {11, "S", 3},     // set a register
    {12, "S", 3},     // ask a register
    {13, "P", 3},     // pulse dialling
    {14, "V", 3},     // verbal results
    {15, "X", 3},     // extended results
    {16, "Z", 3},     // reset
    {17, "T", 3},     // tone dialling
    {19, "&C", 3},    // carrier detect mode
    {20, "&D", 3},    // DTR mode
    {21, "+++", 0},   // escape to command mode
};

// Response table: entries of a length byte (the text's length plus one), the
// text and the result type; a zero length ends it.
struct ResponseEntry {
  const char* text;
  uint8_t type;
};
constexpr ResponseEntry kResponses[] = {
    {"CONNECT", kTypeConnect},     {"NO CARRIER", kTypeNoCarrier}, {"ERROR", kTypeError},
    {"NO DIAL", kTypeNoDialTone},  {"NO TONE", kTypeNoDialTone},   {"BUSY", kTypeBusy},
    {"NO ANSWER", kTypeNoAnswer},  {"VOICE", kTypeVoice},          {"RING", kTypeRing},
    {"OK", kTypeOk},
};

// Code table: 4-byte entries of the numeric code, the rate bits (high byte
// first) and the result type; a zero code after the first entry ends it.
struct CodeEntry {
  uint8_t code;
  uint16_t rateBits;
  uint8_t type;
};
constexpr CodeEntry kCodes[] = {
    // code  rate bits  type
    {0, 0, kTypeOk},          {1, 2, kTypeConnect},      {2, 0, kTypeRing},
    {3, 0, kTypeNoCarrier},   {4, 0, kTypeError},        {5, 8, kTypeConnect},
    {6, 0, kTypeNoDialTone},  {7, 0, kTypeBusy},         {8, 0, kTypeNoAnswer},
    {9, 0, kTypeUnknown},     {10, 16, kTypeConnect},    {255, 0, kTypeOk},
};

// Rate bits (bit 0 excluded: it marks an error-corrected link) to the rate.
struct RateEntry {
  uint16_t bits;
  int32_t rate;
};
constexpr RateEntry kRates[] = {
    {4, 600},    {8, 1200},    {16, 2400},    {32, 4800},
    {64, 7200},  {128, 9600},  {256, 12000},  {512, 14400},
};

constexpr std::size_t Length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

constexpr std::array<uint8_t, kCommandTableSize> BuildCommandTable() {
  std::array<uint8_t, kCommandTableSize> t{};
  std::size_t at = 0;
  for (const CommandEntry& e : kCommands) {
    std::size_t n = Length(e.text);
    t[at++] = uint8_t(n + 2);
    t[at++] = e.flags;
    for (std::size_t i = 0; i < n; ++i) t[at++] = uint8_t(e.text[i]);
    t[at++] = e.code;
  }
  t[at] = 0;
  return t;
}

constexpr std::array<uint8_t, kResponseTableSize> BuildResponseTable() {
  std::array<uint8_t, kResponseTableSize> t{};
  std::size_t at = 0;
  for (const ResponseEntry& e : kResponses) {
    std::size_t n = Length(e.text);
    t[at++] = uint8_t(n + 1);
    for (std::size_t i = 0; i < n; ++i) t[at++] = uint8_t(e.text[i]);
    t[at++] = e.type;
  }
  t[at] = 0;
  return t;
}

constexpr std::array<uint8_t, kCodeTableSize> BuildCodeTable() {
  std::array<uint8_t, kCodeTableSize> t{};
  std::size_t at = 0;
  for (const CodeEntry& e : kCodes) {
    t[at++] = e.code;
    t[at++] = uint8_t(e.rateBits >> 8);
    t[at++] = uint8_t(e.rateBits);
    t[at++] = e.type;
  }
  return t;  // the zero bytes after the last entry end it
}

// --- Helpers --------------------------------------------------------------------

const PortPtr& PortOf(const ModemRec& modem) {
  static const PortPtr none;
  return modem.port != nullptr ? *modem.port : none;
}

struct FoundCommand {
  bool found = false;
  uint8_t flags = 0;
  ShortString text;
};

FoundCommand FindCommand(const ModemRec& modem, uint8_t code) {
  FoundCommand result;
  auto t = modem.commandTable;
  std::size_t at = 0;
  while (at < t.size() && t[at] != 0) {
    std::size_t length = t[at];
    if (length < 2 || at + length >= t.size()) break;  // a damaged table ends here
    std::size_t textLength = length - 2;
    if (t[at + length] == code) {
      result.found = true;
      result.flags = t[at + 1];
      result.text = ShortString(std::string_view(reinterpret_cast<const char*>(&t[at + 2]), textLength));
      return result;
    }
    at += length + 1;
  }
  return result;
}

bool IsTrimmed(uint8_t ch) { return ch <= ' '; }

ShortString Trim(const ShortString& s) {
  std::size_t first = 0, last = s.size();
  while (first < last && IsTrimmed(s.Byte(first))) ++first;
  while (last > first && IsTrimmed(s.Byte(last - 1))) --last;
  return s.substr(first, last - first);
}

// A whole number of decimal digits; false for anything else.
bool ToNumber(std::string_view text, int32_t limit, int32_t& value) {
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > limit) return false;
  }
  value = int32_t(v);
  return true;
}

int32_t RateOfBits(uint16_t bits) {
  for (const RateEntry& e : kRates)
    if (e.bits == (bits & ~1u)) return e.rate;
  return 0;
}

// The rate after "CONNECT", up to CR or the rate terminator; 0 when none.
int32_t ConnectRateOf(const ModemRec& modem, const ShortString& response) {
  std::string upper = response.str();
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  std::size_t at = upper.find("CONNECT");
  if (at == std::string::npos) return 0;
  ShortString rest;
  for (std::size_t i = at + 7; i < upper.size(); ++i) {
    if (upper[i] == '\r' || uint8_t(upper[i]) == modem.rateTerminator) break;
    rest += upper[i];
  }
  int32_t rate = 0;
  return ToNumber(Trim(rest).view(), 999999999, rate) ? rate : 0;
}

// Ends a response: the type's status, a failure reported with 10000 added.
void SetResponseStatus(const PortPtr& port, uint8_t type) {
  uint16_t status = ModemStatusOfType(type);
  switch (status) {
    case kModemUnknown:
      PortReportError(port, kResultBadResponse);
      break;
    case kModemNoCarrier:
    case kModemNoDialTone:
    case kModemBusy:
    case kModemNoAnswer:
    case kModemError:
      PortReportError(port, uint16_t(status + kResultReported));
      break;
    default:
      break;
  }
  PortResult() = status;
}

// Reads one line ending at `delimiter`; false when the read failed.
bool ReadLine(const PortPtr& port, ShortString& line, uint8_t delimiter, uint16_t ticks) {
  CharSet delims;
  delims.Add(delimiter);
  PortGetStringTimeout(port, line, 0, delims, ticks);
  return PortResult() == kResultOk;
}

void ReadResponse(ModemRec& m, uint16_t ticks);

void Send(ModemRec& modem) {
  const PortPtr& port = PortOf(modem);
  PortFlushIn(port);
  TickTimer timer;
  TimerStartTicks(timer, modem.preSendWait);
  while (!PortWaitDone(port, timer)) {
  }
  if (PortResult() == kResultAborted) {
    PortReportError(port, kResultAbortReported);
    modem.commandFlags = 0;
    return;
  }
  PortResult() = kResultOk;
  if ((modem.commandFlags & kCmdEnd) != 0 && !modem.text.contains('\r')) {
    modem.text += char(modem.commandEnd);
  }
  for (std::size_t i = 0; i < modem.text.size(); ++i) {
    Delay(kInterCharDelayMs);
    PortPutChar(port, modem.text.Byte(i));
    if (PortResult() != kResultOk) {  // the port refused it: no use waiting for an answer
      modem.commandFlags = 0;
      return;
    }
  }
  if (modem.responseWait) {
    ReadResponse(modem, (modem.commandFlags & kCmdLongWait) != 0 ? modem.longTimeout
                                                                 : modem.responseTimeout);
  }
  modem.commandFlags = 0;
}

}  // namespace

const std::array<uint8_t, kCommandTableSize> HayesCommands = BuildCommandTable();
const std::array<uint8_t, kResponseTableSize> HayesResponses = BuildResponseTable();
const std::array<uint8_t, kCodeTableSize> HayesCodes = BuildCodeTable();

uint16_t ModemStatusOfType(uint8_t type) {
  switch (type) {
    case kTypeOk: return kModemOk;
    case kTypeConnect: return kModemConnect;
    case kTypeRing: return kModemRing;
    case kTypeNoCarrier: return kModemNoCarrier;
    case kTypeError: return kModemError;
    case kTypeNoDialTone: return kModemNoDialTone;
    case kTypeBusy: return kModemBusy;
    case kTypeNoAnswer: return kModemNoAnswer;
    default: return kModemUnknown;
  }
}

uint8_t ModemResponseType(const ModemRec& modem, std::string_view response) {
  uint8_t best = kTypeUnknown;
  std::size_t bestLength = 0;
  auto t = modem.responseTable;
  std::size_t at = 0;
  while (at < t.size() && t[at] != 0) {
    std::size_t length = t[at];
    if (at + length >= t.size()) break;
    std::string_view text(reinterpret_cast<const char*>(&t[at + 1]), length - 1);
    if (!text.empty() && text.size() > bestLength && response.find(text) != std::string_view::npos) {
      best = t[at + length];
      bestLength = text.size();
    }
    at += length + 1;
  }
  return best;
}

uint8_t ModemCodeType(const ModemRec& modem, int16_t code, uint16_t& rateBits) {
  rateBits = 0;
  auto t = modem.codeTable;
  for (std::size_t at = 0; at + 4 <= t.size(); at += 4) {
    if (at > 0 && t[at] == 0) break;
    if (t[at] == code) {
      rateBits = uint16_t(t[at + 1] << 8 | t[at + 2]);
      return t[at + 3];
    }
  }
  return kTypeUnknown;
}

void ModemInit(ModemPtr& modem, const PortPtr& port) {
  PortResult() = kResultOk;
  modem.reset(new (std::nothrow) ModemRec);
  if (!modem) {
    PortReportError(port, kResultNoMemory);
    return;
  }
  modem->port = &port;
}

void ModemDone(ModemPtr& modem) { modem.reset(); }

void ModemCommand(const ModemPtr& modem, uint8_t code, int16_t arg) {
  PortResult() = kResultOk;
  if (!modem) return;
  FoundCommand command = FindCommand(*modem, code);
  if (!command.found) {
    PortReportError(PortOf(*modem), kResultBadModemCode);
    return;
  }
  modem->text.clear();
  if ((command.flags & kCmdPrefix) != 0) modem->text += modem->prefix;
  modem->text += command.text;
  if (arg >= 0) modem->text += std::string_view(std::to_string(arg));
  modem->commandFlags = command.flags;
  Send(*modem);
}

void ModemHangup(const ModemPtr& modem, int16_t arg, bool dropDtr) {
  PortResult() = kResultOk;
  if (!modem) return;
  const PortPtr& port = PortOf(*modem);
  if (dropDtr) {
    // The modem hangs up when DTR stays low long enough for it to notice.
    PortSetDTR(port, false);
    DelayTicks(kDtrDropTicks);
    PortSetDTR(port, true);
  } else {
    bool responseWait = modem->responseWait;
    modem->responseWait = false;
    if (!FindCommand(*modem, kCmdEscape).found) {
      PortReportError(port, kResultBadModemCode);
    } else {
      // The escape needs a quiet line before and after it.
      DelayTicks(kEscapeGuardTicks);
      ModemCommand(modem, kCmdEscape, -1);
      DelayTicks(kEscapeGuardTicks);
      PortWaitForString(port, modem->text, modem->preSendWait);
      ModemResponse(modem, modem->preSendWait);
    }
    modem->responseWait = responseWait;
    ModemCommand(modem, kCmdHangup, arg);
  }
  modem->connectRate = 0;
}

void ModemResponse(const ModemPtr& modem, uint16_t ticks) {
  if (modem) ReadResponse(*modem, ticks);
}

namespace {

void ReadResponse(ModemRec& m, uint16_t ticks) {
  const PortPtr& port = PortOf(m);
  PortDrainOut(port, ticks);
  while (true) {
    uint8_t ch = 255;
    PortPeekCharTimeout(port, ch, 1, ticks);
    if (PortResult() != kResultOk) return;  // time-out or abort, as the port reports it

    ShortString line;
    if (ch == m.prefix.At1(1)) {
      // Our own command echoed back: drop it and look again.
      if (!ReadLine(port, line, '\r', ticks)) return;
      continue;
    }
    if (ch == m.verbalStart) {
      if (!ReadLine(port, line, m.lineFeed, ticks)) return;  // the empty line before the text
      if (!ReadLine(port, line, m.lineFeed, ticks)) return;
      ShortString bare = line;
      if (!bare.empty() && bare.Byte(bare.size() - 1) == m.lineFeed) bare.pop_back();
      if (bare == "\r" || bare.empty()) {
        if (!ReadLine(port, line, m.lineFeed, ticks)) return;
      }
      m.verbal = true;
      m.response = Trim(line);
      m.response.Truncate(30);
      uint8_t type = ModemResponseType(m, m.response.view());
      if (type == kTypeConnect) {
        m.connectRate = ConnectRateOf(m, m.response);
        m.errorCorrected = !m.errorCorrectionText.empty() &&
                           m.response.find(m.errorCorrectionText.view()) != std::string_view::npos;
      }
      SetResponseStatus(port, type);
      return;
    }
    if (ch >= '0' && ch <= '9') {
      if (!ReadLine(port, line, '\r', ticks)) return;
      m.verbal = false;
      m.response = Trim(line);
      int32_t code = 0;
      if (!ToNumber(m.response.view(), 32767, code)) {
        SetResponseStatus(port, kTypeUnknown);
        return;
      }
      m.numericCode = int16_t(code);
      uint16_t rateBits = 0;
      uint8_t type = ModemCodeType(m, m.numericCode, rateBits);
      if (type == kTypeConnect) {
        m.connectRate = RateOfBits(rateBits);
        m.errorCorrected = (rateBits & 1) != 0;
      }
      SetResponseStatus(port, type);
      return;
    }
    // Nothing a modem says starts like this: throw the rest away.
    PortFlushIn(port);
    SetResponseStatus(port, kTypeUnknown);
    return;
  }
}

}  // namespace

}  // namespace comm

#include "platform/console/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "platform/cp437.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/host/host_clock.h"
#include "platform/host/vpc_log.h"
#include "platform/tick_path.h"

namespace platform::keyboard {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kModifierMask = kRightShift | kLeftShift | kCtrl | kAlt;

// ---------------------------------------------------------------------------
// Key words of a PC keyboard (scan code << 8 | ASCII).

struct PrintableKey {
  uint8_t scan;
  uint8_t shifted;  // typed with Shift on a US keyboard
};

// clang-format off
// Printable ASCII 20h-7Eh on the US layout.
constexpr PrintableKey kPrintable[0x5F] = {
    {0x39, 0}, {0x02, 1}, {0x28, 1}, {0x04, 1}, {0x05, 1}, {0x06, 1}, {0x08, 1}, {0x28, 0},  // 20  !"#$%&'
    {0x0A, 1}, {0x0B, 1}, {0x09, 1}, {0x0D, 1}, {0x33, 0}, {0x0C, 0}, {0x34, 0}, {0x35, 0},  // 28 ()*+,-./
    {0x0B, 0}, {0x02, 0}, {0x03, 0}, {0x04, 0}, {0x05, 0}, {0x06, 0}, {0x07, 0}, {0x08, 0},  // 30 01234567
    {0x09, 0}, {0x0A, 0}, {0x27, 1}, {0x27, 0}, {0x33, 1}, {0x0D, 0}, {0x34, 1}, {0x35, 1},  // 38 89:;<=>?
    {0x03, 1}, {0x1E, 1}, {0x30, 1}, {0x2E, 1}, {0x20, 1}, {0x12, 1}, {0x21, 1}, {0x22, 1},  // 40 @ABCDEFG
    {0x23, 1}, {0x17, 1}, {0x24, 1}, {0x25, 1}, {0x26, 1}, {0x32, 1}, {0x31, 1}, {0x18, 1},  // 48 HIJKLMNO
    {0x19, 1}, {0x10, 1}, {0x13, 1}, {0x1F, 1}, {0x14, 1}, {0x16, 1}, {0x2F, 1}, {0x11, 1},  // 50 PQRSTUVW
    {0x2D, 1}, {0x15, 1}, {0x2C, 1}, {0x1A, 0}, {0x2B, 0}, {0x1B, 0}, {0x07, 1}, {0x0C, 1},  // 58 XYZ[\]^_
    {0x29, 0}, {0x1E, 0}, {0x30, 0}, {0x2E, 0}, {0x20, 0}, {0x12, 0}, {0x21, 0}, {0x22, 0},  // 60 `abcdefg
    {0x23, 0}, {0x17, 0}, {0x24, 0}, {0x25, 0}, {0x26, 0}, {0x32, 0}, {0x31, 0}, {0x18, 0},  // 68 hijklmno
    {0x19, 0}, {0x10, 0}, {0x13, 0}, {0x1F, 0}, {0x14, 0}, {0x16, 0}, {0x2F, 0}, {0x11, 0},  // 70 pqrstuvw
    {0x2D, 0}, {0x15, 0}, {0x2C, 0}, {0x1A, 1}, {0x2B, 1}, {0x1B, 1}, {0x29, 1},             // 78 xyz{|}~
};

// Control bytes 00h-1Fh as Ctrl keys give them (BS, Tab, LF, CR and ESC are
// their own keys). 1Bh never gets here: it starts a sequence.
constexpr uint16_t kControlWords[0x20] = {
    0x0300, 0x1E01, 0x3002, 0x2E03, 0x2004, 0x1205, 0x2106, 0x2207,  // 00 ^@ ^A..^G
    0x0E08, 0x0F09, 0x1C0A, 0x250B, 0x260C, 0x1C0D, 0x310E, 0x180F,  // 08 BS Tab ^Enter ^K ^L CR ^N ^O
    0x1910, 0x1011, 0x1312, 0x1F13, 0x1414, 0x1615, 0x2F16, 0x1117,  // 10 ^P..^W
    0x2D18, 0x1519, 0x2C1A, 0x011B, 0x2B1C, 0x1B1D, 0x071E, 0x0C1F,  // 18 ^X ^Y ^Z Esc ^\ ^] ^^ ^_
};
// clang-format on

// The keys that have no ASCII: their words plain and with each modifier
// (int 16h AH=10h values; Shift on a grey key only sets the shift flag).
enum class Named : uint8_t {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Home, Up, PgUp, Left, Right, End, Down, PgDn, Insert, Delete, ShiftTab,
  None,
};

struct NamedWords {
  uint16_t plain, shift, ctrl, alt;
};

// clang-format off
constexpr NamedWords kNamedWords[] = {
    //  plain   shift   ctrl    alt
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},  // Insert
    {0x5300, 0x5300, 0x9300, 0xA300},  // Delete
    {0x0F00, 0x0F00, 0x9400, 0xA500},  // Shift-Tab
};

// ESC [ n ~ (VT220 and xterm; 1/4 and 7/8 are Home/End on the Linux console and rxvt).
constexpr Named kTildeKeys[25] = {
    Named::None,   Named::Home,   Named::Insert, Named::Delete, Named::End,    //  0- 4
    Named::PgUp,   Named::PgDn,   Named::Home,   Named::End,    Named::None,   //  5- 9
    Named::None,   Named::F1,     Named::F2,     Named::F3,     Named::F4,     // 10-14
    Named::F5,     Named::None,   Named::F6,     Named::F7,     Named::F8,     // 15-19
    Named::F9,     Named::F10,    Named::None,   Named::F11,    Named::F12,    // 20-24
};
// clang-format on

// ESC [ x and ESC O x with a letter final.
Named LetterKey(uint8_t final) {
  switch (final) {
    case 'A': return Named::Up;
    case 'B': return Named::Down;
    case 'C': return Named::Right;
    case 'D': return Named::Left;
    case 'H': return Named::Home;
    case 'F': return Named::End;
    case 'P': return Named::F1;
    case 'Q': return Named::F2;
    case 'R': return Named::F3;
    case 'S': return Named::F4;
    default: return Named::None;
  }
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
uint8_t ModifierFlags(int parameter) {
  if (parameter < 2) return 0;
  int bits = parameter - 1;
  uint8_t flags = 0;
  if (bits & 1) flags |= kLeftShift;
  if (bits & (2 | 8)) flags |= kAlt;
  if (bits & 4) flags |= kCtrl;
  return flags;
}

KeyEvent NamedEvent(Named key, uint8_t flags) {
  const NamedWords& w = kNamedWords[int(key)];
  uint16_t word = (flags & kAlt) ? w.alt : (flags & kCtrl) ? w.ctrl : (flags & kLeftShift) ? w.shift : w.plain;
  return KeyEvent{word, flags};
}

KeyEvent PlainEvent(uint8_t ch) {
  if (ch < 0x20) {
    uint8_t flags = (ch == 0x08 || ch == 0x09 || ch == 0x0D || ch == kEsc) ? 0 : kCtrl;
    return KeyEvent{kControlWords[ch], flags};
  }
  if (ch == kDel) return KeyEvent{0x0E08, 0};  // the Backspace key of most terminals
  const PrintableKey& k = kPrintable[ch - 0x20];
  return KeyEvent{uint16_t(k.scan << 8 | ch), uint8_t(k.shifted ? kLeftShift : 0)};
}

// ESC followed by a byte: Alt and that key. False when the byte has no Alt form.
bool AltEvent(uint8_t ch, KeyEvent& out) {
  if (ch == kDel || ch == 0x08) {
    out = KeyEvent{0x0E00, kAlt};
  } else if (ch == 0x0D) {
    out = KeyEvent{0x1C00, kAlt};
  } else if (ch == 0x09) {
    out = KeyEvent{0xA500, kAlt};
  } else if (ch >= 0x20 && ch < kDel) {
    const PrintableKey& k = kPrintable[ch - 0x20];
    uint8_t flags = uint8_t(kAlt | (k.shifted ? kLeftShift : 0));
    if (ch == ' ')
      out = KeyEvent{0x3920, flags};
    else if (k.scan >= 0x02 && k.scan <= 0x0D)  // the top row: Alt-1..Alt-= are 78h..83h
      out = KeyEvent{uint16_t((k.scan + 0x76) << 8), flags};
    else
      out = KeyEvent{uint16_t(k.scan << 8), flags};
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The decoder.

bool IsFinal(uint8_t ch) { return ch >= 0x40 && ch <= 0x7E; }
bool IsParameter(uint8_t ch) { return (ch >= '0' && ch <= '9') || ch == ';'; }

int Utf8Length(uint8_t lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }

void Clear(Decoder& d) {
  d.pendingCount = 0;
  d.discarding = false;
}

// Up to two numeric parameters of pending[2 .. count-2].
int Parameters(const Decoder& d, int params[2]) {
  params[0] = params[1] = 0;
  int n = 0;
  bool any = false;
  for (int i = 2; i < d.pendingCount - 1; ++i) {
    uint8_t ch = d.pending[i];
    if (ch == ';') {
      if (++n > 1) return -1;
    } else if (ch >= '0' && ch <= '9') {
      params[n] = params[n] * 10 + (ch - '0');
      if (params[n] > 999) return -1;
      any = true;
    } else {
      return -1;  // private markers and intermediates: not a key
    }
  }
  return any ? n + 1 : 0;
}

// A complete ESC [ ... final or ESC O ... final. Unknown ones (terminal reports,
// keys no PC has) give no key.
void Dispatch(const Decoder& d, std::vector<KeyEvent>& out) {
  uint8_t introducer = d.pending[1];
  uint8_t final = d.pending[d.pendingCount - 1];
  if (introducer == '[' && d.pendingCount == 4 && d.pending[2] == '[') {
    // The Linux console's F1-F5: ESC [ [ A .. E.
    if (final >= 'A' && final <= 'E') out.push_back(NamedEvent(Named(int(Named::F1) + final - 'A'), 0));
    return;
  }
  int params[2];
  int count = Parameters(d, params);
  if (count < 0) return;
  Named key = Named::None;
  uint8_t flags = 0;
  if (introducer == '[' && (final == '~' || final == '$' || final == '^')) {
    if (count >= 1 && params[0] < 25) key = kTildeKeys[params[0]];
    if (count == 2) flags = ModifierFlags(params[1]);
    if (final == '$') flags |= kLeftShift;  // rxvt's shifted forms
    if (final == '^') flags |= kCtrl;
  } else if (introducer == '[' && final == 'Z') {
    key = Named::ShiftTab;
    flags = kLeftShift;
  } else if (final >= 'a' && final <= 'd') {
    // rxvt: ESC [ a..d Shift+arrow, ESC O a..d Ctrl+arrow.
    key = LetterKey(uint8_t(final - 'a' + 'A'));
    flags = introducer == '[' ? kLeftShift : kCtrl;
  } else {
    key = LetterKey(final);
    if (count == 2) flags = ModifierFlags(params[1]);
    else if (count == 1) flags = ModifierFlags(params[0]);
  }
  if (key != Named::None) out.push_back(NamedEvent(key, flags));
}

void Feed(Decoder& d, uint8_t ch, std::vector<KeyEvent>& out);

// A byte that cannot continue the pending sequence: the sequence is dropped
// and the byte starts afresh. An ESC with one byte after it was an Alt key.
void Abandon(Decoder& d, uint8_t ch, std::vector<KeyEvent>& out) {
  if (d.pending[0] == kEsc && d.pendingCount == 2) {
    KeyEvent alt;
    if (AltEvent(d.pending[1], alt)) out.push_back(alt);
  }
  Clear(d);
  Feed(d, ch, out);
}

// Bytes above 7Fh that are no UTF-8 character come from a key source that
// sends the PC's own code page (a script's pipe): each is that character.
void ReleaseAsCodePage(Decoder& d, std::vector<KeyEvent>& out) {
  for (int i = 0; i < d.pendingCount; ++i) out.push_back(KeyEvent{d.pending[i], 0});
  Clear(d);
}

void FeedUtf8(Decoder& d, uint8_t ch, std::vector<KeyEvent>& out) {
  if ((ch & 0xC0) != 0x80) {
    ReleaseAsCodePage(d, out);
    Feed(d, ch, out);
    return;
  }
  d.pending[d.pendingCount++] = ch;
  int length = Utf8Length(d.pending[0]);
  if (d.pendingCount < length) return;
  char32_t cp = d.pending[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) cp = (cp << 6) | (d.pending[i] & 0x3F);
  Clear(d);
  // A character typed on the sysop's keyboard that the PC has: its byte, as
  // Alt+keypad would give it (no scan code).
  int byte = UnicodeToCp437(cp);
  if (byte >= 0x80) out.push_back(KeyEvent{uint16_t(byte), 0});
  else if (byte > 0) out.push_back(PlainEvent(uint8_t(byte)));
}

void Feed(Decoder& d, uint8_t ch, std::vector<KeyEvent>& out) {
  if (d.discarding) {
    if (IsFinal(ch)) Clear(d);
    else if (ch < 0x20) Abandon(d, ch, out);
    return;
  }
  if (d.pendingCount == 0) {
    if (ch == kEsc || (ch >= 0xC2 && ch <= 0xF4)) {
      d.pending[d.pendingCount++] = ch;
    } else if (ch < 0x80) {
      out.push_back(PlainEvent(ch));
    } else {
      out.push_back(KeyEvent{ch, 0});  // no start of a UTF-8 character: a code page byte
    }
    return;
  }
  if (d.pending[0] != kEsc) {
    FeedUtf8(d, ch, out);
    return;
  }
  if (d.pendingCount == 1) {
    if (ch == '[' || ch == 'O') {
      d.pending[d.pendingCount++] = ch;
    } else if (ch == kEsc) {
      out.push_back(PlainEvent(kEsc));  // the first one was the Esc key
    } else {
      KeyEvent alt;
      Clear(d);
      if (AltEvent(ch, alt)) {
        out.push_back(alt);
      } else {
        out.push_back(PlainEvent(kEsc));
        Feed(d, ch, out);
      }
    }
    return;
  }
  // Inside ESC [ or ESC O.
  bool linuxConsole = d.pending[1] == '[' && ((d.pendingCount == 2 && ch == '[') || (d.pendingCount >= 3 && d.pending[2] == '['));
  bool ss3 = d.pending[1] == 'O';
  if (ch < 0x20 || ch == kDel || ch >= 0x80 || (ss3 && !IsParameter(ch) && !IsFinal(ch))) {
    Abandon(d, ch, out);
    return;
  }
  if (d.pendingCount == int(sizeof d.pending)) {
    d.discarding = true;
    if (IsFinal(ch)) Clear(d);
    return;
  }
  d.pending[d.pendingCount++] = ch;
  if (linuxConsole && d.pendingCount == 3) return;
  if (IsFinal(ch) || (d.pending[1] == '[' && (ch == '$'))) {
    Dispatch(d, out);
    Clear(d);
  }
}

// ---------------------------------------------------------------------------
// The BIOS buffer and int 16h.

uint16_t RawWord(uint16_t ofs) {
  const uint8_t* p = MemoryAt(FarPtr{kBiosDataSeg, ofs});
  return uint16_t(p[0] | (p[1] << 8));
}
void SetRawWord(uint16_t ofs, uint16_t value) {
  uint8_t* p = MemoryAt(FarPtr{kBiosDataSeg, ofs});
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

struct BufferBounds {
  uint16_t start, end;
};
BufferBounds Bounds() {
  uint16_t start = RawWord(bda::kKeyboardBufferStart), end = RawWord(bda::kKeyboardBufferStop);
  if (start < bda::kKeyboardBuffer || end > bda::kKeyboardBufferEnd || start + 4 > end)
    return {bda::kKeyboardBuffer, bda::kKeyboardBufferEnd};
  return {start, end};
}

uint16_t NextSlot(uint16_t ofs, BufferBounds b) {
  ofs = uint16_t(ofs + 2);
  return ofs >= b.end ? b.start : ofs;
}

int SlotIndex(uint16_t ofs) { return ((ofs - bda::kKeyboardBuffer) / 2) & 15; }

bool BufferEmpty() { return RawWord(bda::kKeyboardHead) == RawWord(bda::kKeyboardTail); }

uint16_t TakeKey() {
  BufferBounds b = Bounds();
  uint16_t head = RawWord(bda::kKeyboardHead);
  uint16_t word = RawWord(head);
  auto& k = Keyboard();
  uint8_t flags = k.slotFlags[SlotIndex(head)];
  k.slotFlags[SlotIndex(head)] = 0;
  SetRawWord(bda::kKeyboardHead, NextSlot(head, b));
  // The shift state belongs to the key just read: Shift+End reads as End with Shift down.
  uint8_t* shift = MemoryAt(FarPtr{kBiosDataSeg, bda::kShiftFlags});
  *shift = uint8_t((*shift & ~kModifierMask) | flags);
  char line[32];
  std::snprintf(line, sizeof line, "keyboard: key %04X", word);
  VpcLog(line);
  k.keyTakenSinceWait = true;
  return word;
}

void Type(const std::vector<KeyEvent>& keys) {
  auto& k = Keyboard();
  for (const auto& key : keys) {
    if (k.typed.size() < kTypedKeysLimit) k.typed.push_back(key);
    else VpcLog("keyboard: typed too far ahead");
  }
}

// The next typed key enters the BIOS buffer when the program asks for a key
// and the buffer is empty, or when the last one entered kKeyPaceMs ago.
[[TICK_PATH]] void TypeNextKey(bool programAsks) {
  auto& k = Keyboard();
  if (k.typed.empty()) return;
  long long now = HostNowMs();
  if (!(programAsks && BufferEmpty()) && now - k.lastEnteredMs < kKeyPaceMs) return;
  if (!StuffKey(k.typed.front())) VpcLog("keyboard: buffer full");
  k.typed.pop_front();
  k.lastEnteredMs = now;
}

void ReleasePending() {
  auto& k = Keyboard();
  std::vector<KeyEvent> keys;
  DecodeTimeout(k.decoder, keys);
  Type(keys);
}

// Reads what the key source has sent, without blocking.
void ReadKeySource() {
  auto& k = Keyboard();
  if (k.fd < 0 || k.endOfInput) return;
  uint8_t bytes[256];
  for (;;) {
    pollfd p{k.fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    if (p.revents & POLLNVAL) {
      k.endOfInput = true;  // no such fd: nothing to wait for
      return;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    ssize_t n = read(k.fd, bytes, sizeof bytes);
    if (n <= 0) {
      // The key source closed (a script that ended): what was pending is a key.
      k.endOfInput = true;
      ReleasePending();
      return;
    }
    TypeHostBytes(std::string_view(reinterpret_cast<char*>(bytes), size_t(n)));
    if (n < ssize_t(sizeof bytes)) break;
  }
}

[[gnu::hot]] void PollKeyboard() {
  auto& k = Keyboard();
  ReadKeySource();
  if (k.decoder.pendingCount > 0 && HostNowMs() - k.lastByteMs >= kEscTimeoutMs) ReleasePending();
  TypeNextKey(false);
}

[[TICK_PATH]] void KeyboardWaitFds(std::vector<pollfd>& fds) {
  auto& k = Keyboard();
  if (k.fd >= 0 && !k.endOfInput) fds.push_back(pollfd{k.fd, POLLIN, 0});
  // The program answers a key it took right after the release that follows:
  // that release does not sleep, so the answer is as quick as it was.
  if (k.keyTakenSinceWait) {
    k.keyTakenSinceWait = false;
    KeepAwake();
  }
  // A lone Esc becomes a key when nothing follows it in time: the release
  // must end then even if no other byte comes.
  if (k.decoder.pendingCount > 0) {
    long long left = kEscTimeoutMs - (HostNowMs() - k.lastByteMs);
    WakeWithinMs(left > 0 ? int(left) : 0);
  }
}

enum : uint8_t {
  kRead = 0x00,
  kPeek = 0x01,
  kShiftState = 0x02,
  kStore = 0x05,
  kExtRead = 0x10,
  kExtPeek = 0x11,
  kExtShiftState = 0x12,
};

}  // namespace

void Decode(Decoder& decoder, std::string_view bytes, std::vector<KeyEvent>& out) {
  for (char ch : bytes) Feed(decoder, uint8_t(ch), out);
}

void DecodeTimeout(Decoder& d, std::vector<KeyEvent>& out) {
  if (d.pendingCount > 0 && !d.discarding && d.pending[0] != kEsc) {
    ReleaseAsCodePage(d, out);  // half a UTF-8 character
    return;
  }
  if (d.pendingCount > 0 && !d.discarding) {
    KeyEvent alt;
    if (d.pendingCount == 1) out.push_back(PlainEvent(kEsc));
    else if (d.pendingCount == 2 && AltEvent(d.pending[1], alt)) out.push_back(alt);
  }
  // A longer escape sequence cut short: no key.
  Clear(d);
}

bool StuffKey(const KeyEvent& key) {
  BufferBounds b = Bounds();
  uint16_t tail = RawWord(bda::kKeyboardTail);
  if (tail < b.start || tail >= b.end) tail = b.start;
  uint16_t next = NextSlot(tail, b);
  if (next == RawWord(bda::kKeyboardHead)) return false;
  SetRawWord(tail, key.biosWord);
  Keyboard().slotFlags[SlotIndex(tail)] = key.shiftFlags;
  SetRawWord(bda::kKeyboardTail, next);
  return true;
}

// A namespace-scope object, not a function's: a key wait asks for it at every
// tick, and a function's would test its guard on a page of its own each time.
[[TICK_DATA]] KeyboardState keyboardState;
[[TICK_PATH]] KeyboardState& Keyboard() { return keyboardState; }

[[TICK_PATH]] void KeyboardServices(Registers& r) {
  PlatformEntry();
  switch (r.ah()) {
    case kRead:
    case kExtRead: {
      bool extended = r.ah() == kExtRead;
      TypeNextKey(true);
      while (BufferEmpty()) {
        WaitForHost(kTimeSliceMs);
        TypeNextKey(true);
      }
      uint16_t word = TakeKey();
      if (!extended && (word & 0xFF) == 0xE0 && (word >> 8) != 0) word &= 0xFF00;
      r.ax = word;
      break;
    }
    case kPeek:
    case kExtPeek:
      TypeNextKey(true);
      if (BufferEmpty()) {
        r.flags |= Registers::kZeroFlag;
      } else {
        r.flags &= uint16_t(~Registers::kZeroFlag);
        r.ax = RawWord(RawWord(bda::kKeyboardHead));
      }
      break;
    case kShiftState:
    case kExtShiftState:
      r.set_al(*MemoryAt(FarPtr{kBiosDataSeg, bda::kShiftFlags}));
      if (r.ah() == kExtShiftState) r.set_ah(0);
      break;
    case kStore:
      r.set_al(StuffKey(KeyEvent{r.cx, 0}) ? 0 : 1);
      break;
    default:
      break;
  }
}

void StartKeyboard(int fd) {
  auto& k = Keyboard();
  if (k.sourceId) RemoveHostSource(k.sourceId);
  k = KeyboardState{};
  k.fd = fd;
  SetIntVec(0x16, InstallHandler(KeyboardServices));
  k.sourceId = AddHostSource(HostSource{PollKeyboard, KeyboardWaitFds});
}

void TypeHostBytes(std::string_view bytes) {
  auto& k = Keyboard();
  k.lastByteMs = HostNowMs();
  std::vector<KeyEvent> keys;
  Decode(k.decoder, bytes, keys);
  Type(keys);
}

void ForgetPartialKey() { Clear(Keyboard().decoder); }

void ResetKeyboard() {
  auto& k = Keyboard();
  if (k.sourceId) RemoveHostSource(k.sourceId);
  k = KeyboardState{};
}

}  // namespace platform::keyboard

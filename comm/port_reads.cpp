/*
 * Reads characters and strings from a port through the routine table and turns waits that run out
 * into reported results. The string reads fold the delimiter set once at the public entry, then
 * pass it to ScanForString, which only looks, and to TakeString, which consumes. StringTakes
 * decides the end of a string for both the buffered and the character-by-character path.
 * PortResult() carries state between the steps, so a wait's code must be saved before the next
 * operation resets it.
 */
#include "comm/port_reads.h"

namespace comm {

using platform::ShortString;

namespace {

constexpr uint16_t kBaseStringShort = kResultStringShort - kResultReported;

// Accepts the base and the reported form, since 2923 and 12923 both leave 2923 after the modulo.
bool IsWaitEnd(uint16_t result) {
  uint16_t base = result % kResultReported;
  return base == kResultTimeout || base == kResultAborted;
}

bool OptionOn(const PortPtr& port, uint16_t bit) { return port && (port->Options & bit) != 0; }

CharSet FoldIfAsked(const PortPtr& port, const CharSet& set) {
  return OptionOn(port, kOptIgnoreCase) ? FoldCase(set) : set;
}

// Folds a to z only, whereas FoldCase also pairs neighbours of the letters, such as '[' (91) with
// '{' (123).
uint8_t UpperLetter(uint8_t ch) { return ch >= 'a' && ch <= 'z' ? uint8_t(ch - 32) : ch; }

// The scan itself, on a set the caller has already folded.
bool ScanForString(const PortPtr& port, uint8_t len, const CharSet& delims) {
  if (!port || !port->DriverBuffered) {
    PortReportError(port, kResultNoOwnBuffer);
    return false;
  }
  uint16_t waiting = PortInCount(port);
  // Enough characters for the length make a complete string even when no delimiter is among them.
  if (len > 0 && waiting >= len) return true;
  if (delims.Empty()) return false;
  // Look-ahead positions count from 1, and peeking leaves the characters in the buffer for the
  // read that follows.
  for (uint16_t k = 1; k <= waiting; ++k) {
    uint8_t ch = 0;
    PortPeekChar(port, ch, k);
    if (delims.Contains(ch)) return true;
  }
  return false;
}

// Adds ch as character i of the string being read; true when the read is over:
// it ended on a delimiter or at its length (only a delimiter is dropped, so a
// string that ended at its length keeps its last character), or 255 are there.
bool StringTakes(const PortPtr& port, ShortString& s, uint8_t ch, std::size_t i, uint8_t len,
                 const CharSet& delims) {
  s.push_back(char(ch));
  bool onDelimiter = delims.Contains(ch);
  if (onDelimiter || (len > 0 && i >= len)) {
    // With len 3, "ab" and a delimiter gives "ab", or all three characters under
    // kOptKeepDelimiter.
    if (onDelimiter && !OptionOn(port, kOptKeepDelimiter)) s.pop_back();
    return true;
  }
  // Reached with 255 characters only when len is 0, because a len of 255 has already ended the
  // read normally above.
  if (i == ShortString::kMax) {
    PortReportError(port, kResultStringTooLong);
    return true;
  }
  return false;
}

// PortGetString on a set the caller has already folded.
void TakeString(const PortPtr& port, ShortString& s, uint8_t len, const CharSet& delims) {
  PortResult() = kResultOk;
  s.clear();
  if (len == 0 && delims.Empty()) {
    PortReportError(port, kResultBadArgument);
    return;
  }
  // Scanning first means a string that is still incomplete is refused with nothing consumed, so a
  // later call can take it whole.
  if (!OptionOn(port, kOptTakeWhatArrived) && port && port->DriverBuffered) {
    if (!ScanForString(port, len, delims)) {
      PortReportError(port, kResultNothingToTake);
      return;
    }
  }
  for (std::size_t i = 1;; ++i) {
    if (!PortCharReady(port)) {
      PortReportError(port, i == 1 ? kResultNothingToTake : kResultStringShort);
      return;
    }
    uint8_t ch = 0;
    PortGetChar(port, ch);
    if (PortResult() != kResultOk) return;  // the character that came with an error is dropped
    if (StringTakes(port, s, ch, i, len, delims)) return;
  }
}

}  // namespace

CharSet FoldCase(const CharSet& set) {
  CharSet folded = set;
  // Membership is tested on the original set, so an added value is not folded again: 64 adds 96,
  // but that 96 does not add 128.
  for (int v = 64; v <= 96; ++v)
    if (set.Contains(uint8_t(v))) folded.Add(uint8_t(v + 32));
  for (int v = 96; v <= 128; ++v)
    if (set.Contains(uint8_t(v))) folded.Add(uint8_t(v - 32));
  return folded;
}

void PortGetCharTimeout(const PortPtr& port, uint8_t& ch, uint16_t ticks) {
  PortResult() = kResultOk;
  ch = 255;
  if (!PortCharReady(port)) {
    TickTimer timer;
    TimerStartTicks(timer, ticks);
    while (!PortCharReady(port) && !PortWaitDone(port, timer)) {
    }
    // PortWaitDone leaves a base code, which becomes the reported form here: 2923 turns into
    // 12923. If a character ended the wait, the code falls through to the read.
    if (IsWaitEnd(PortResult())) {
      PortReportError(port, PortResult() % kResultReported + kResultReported);
      ch = 255;
      return;
    }
  }
  PortGetChar(port, ch);
}

void PortPeekCharTimeout(const PortPtr& port, uint8_t& ch, uint16_t n, uint16_t ticks) {
  PortResult() = kResultOk;
  // The n-th character can be looked at only once n have arrived; for n of 0 or 1 the driver's
  // ready test is enough.
  auto hasEnough = [&] { return n <= 1 ? PortCharReady(port) : PortInCount(port) >= n; };
  if (hasEnough()) {
    PortPeekChar(port, ch, n);
    return;
  }
  TickTimer timer;
  TimerStartTicks(timer, ticks);
  bool enough = false;
  // The buffer is tested before the clock, so a character that arrives in time wins over an expiry
  // on the same pass.
  while (!(enough = hasEnough()) && !PortWaitDone(port, timer)) {
  }
  if (enough) PortPeekChar(port, ch, n);
  if (IsWaitEnd(PortResult())) {
    PortReportError(port, PortResult() % kResultReported + kResultReported);
  }
}

bool DelimiterWaiting(const PortPtr& port, uint8_t len, CharSet delims) {
  return ScanForString(port, len, FoldIfAsked(port, delims));
}

void PortGetString(const PortPtr& port, ShortString& s, uint8_t len, CharSet delims) {
  TakeString(port, s, len, FoldIfAsked(port, delims));
}

void PortGetStringTimeout(const PortPtr& port, ShortString& s, uint8_t len, CharSet delims,
                          uint16_t ticks) {
  PortResult() = kResultOk;
  s.clear();
  TickTimer timer;
  TimerStartTicks(timer, ticks);
  delims = FoldIfAsked(port, delims);

  if (port && port->DriverBuffered) {
    while (!ScanForString(port, len, delims) && !PortWaitDone(port, timer)) {
    }
    // Saved because TakeString sets PortResult() back to 0.
    uint16_t waited = PortResult();  // 0, 2923 or 2926
    if (waited != kResultOk && !OptionOn(port, kOptTakeWhatArrived)) {
      PortReportError(port, waited % kResultReported + kResultReported);
      return;
    }
    TakeString(port, s, len, delims);
    uint16_t taken = PortResult() % kResultReported;
    // After a failed wait the time-out or abort replaces success, "ran short" and "nothing to
    // take", as it is the cause of them. Other codes, such as 18904 for a bad argument, stay as
    // TakeString reported them.
    if (waited != kResultOk && (PortResult() == kResultOk || taken == kBaseStringShort ||
                                taken == kResultBufferEmpty)) {
      PortReportError(port, waited % kResultReported + kResultReported);
    }
    return;
  }

  // A port without its own buffer: character by character, each with the
  // whole time-out.
  for (std::size_t i = 1;; ++i) {
    uint8_t ch = 0;
    PortGetCharTimeout(port, ch, ticks);
    if (PortResult() != kResultOk) {
      if (PortResult() % kResultReported == kResultBufferEmpty) {
        PortReportError(port, kResultStringShort);
      }
      return;
    }
    if (StringTakes(port, s, ch, i, len, delims)) return;
  }
}

void PortWaitForString(const PortPtr& port, const ShortString& text, uint16_t ticks) {
  PortResult() = kResultOk;
  if (text.empty()) return;  // nothing to wait for
  const bool ignoreCase = OptionOn(port, kOptIgnoreCase);
  ShortString wanted = text;
  if (ignoreCase)
    for (std::size_t i = 0; i < wanted.size(); ++i) wanted[i] = char(UpperLetter(wanted.Byte(i)));

  TickTimer timer;
  TimerStartTicks(timer, ticks);
  std::size_t matched = 0;
  do {
    if (PortCharReady(port)) {
      uint8_t ch = 0;
      PortGetChar(port, ch);
      // matched now is the 1-based position that ch is tested against. It cannot pass the end of
      // the text, since a match on the last position returns. Waiting for "ab" while "aab"
      // arrives, it goes 1, then back to 1 on the second 'a', then 2.
      ++matched;
      if (ignoreCase) ch = UpperLetter(ch);
      if (wanted.At1(matched) == ch) {
        if (matched == wanted.size()) return;
      } else {
        // Only the text's first character is tried as a new start.
        matched = ch == wanted.At1(1) ? 1 : 0;
      }
    }
  } while (!PortWaitDone(port, timer) && PortResult() == kResultOk);
  if (IsWaitEnd(PortResult())) {
    PortReportError(port, PortResult() % kResultReported + kResultReported);
  }
}

}  // namespace comm

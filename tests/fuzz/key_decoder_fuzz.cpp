// A terminal's bytes, cut in two anywhere, as both key decoders meet them: the
// sysop's terminal's (the BIOS keyboard) and the caller's terminal's (the
// kit's). What must hold for each: a sequence resumes across the cut (the
// keys are those of the whole input), the decoder never holds more than its
// buffer, and after the time-out it holds nothing. The keyboard's keys are
// BIOS words; the caller's are never DEL, a key from a sequence is one of the
// keys the kit knows, and text without ESC comes through as it was typed.
#include <cstring>
#include <string_view>
#include <vector>

#include "kit/session/caller_keys.h"
#include "kit/session/key_input.h"
#include "platform/console/keyboard.h"
#include "tests/fuzz/fuzz_check.h"

namespace keyboard = platform::keyboard;

namespace {

bool Empty(const keyboard::Decoder& d) { return d.pendingCount == 0 && !d.discarding; }

bool SameKeys(const std::vector<keyboard::KeyEvent>& a, const std::vector<keyboard::KeyEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].biosWord != b[i].biosWord || a[i].shiftFlags != b[i].shiftFlags) return false;
  return true;
}

struct CallerKeys {
  std::vector<uint8_t> keys;
  std::vector<bool> fromSequence;
};

void FeedCaller(kit::CallerKeyDecoder& d, std::string_view bytes, CallerKeys& out) {
  for (char ch : bytes) {
    kit::CallerKeyStep step = kit::FeedCallerKey(d, uint8_t(ch));
    FUZZ_CHECK(d.paramCount <= kit::CallerKeyDecoder::kParamBytes + 1);
    if (step.key == 0) continue;
    out.keys.push_back(step.key);
    out.fromSequence.push_back(step.fromSequence);
  }
}

bool KnownSequenceKey(uint8_t k) {
  namespace key = kit::key;
  return k == key::kUp || k == key::kDown || k == key::kLeft || k == key::kRight || k == key::kHome ||
         k == key::kEnd || k == key::kInsert || k == key::kDelete;
}

void CheckCallerKeys(std::string_view bytes, size_t cut) {
  kit::CallerKeyDecoder one, two;
  CallerKeys whole, split;
  FeedCaller(one, bytes, whole);
  FeedCaller(two, bytes.substr(0, cut), split);
  FeedCaller(two, bytes.substr(cut), split);
  FUZZ_CHECK(whole.keys == split.keys && whole.fromSequence == split.fromSequence);
  FUZZ_CHECK(std::memcmp(&one, &two, sizeof one) == 0);
  for (size_t i = 0; i < whole.keys.size(); ++i) {
    FUZZ_CHECK(whole.keys[i] != 0x7F);
    FUZZ_CHECK(!whole.fromSequence[i] || KnownSequenceKey(whole.keys[i]));
  }
  if (bytes.find('\x1b') == std::string_view::npos) {
    std::vector<uint8_t> typed;
    for (char ch : bytes)
      if (ch != 0) typed.push_back(ch == 0x7F ? kit::key::kBackspace : uint8_t(ch));
    FUZZ_CHECK(whole.keys == typed);
  }
  kit::CallerKeyTimeOut(one);
  FUZZ_CHECK(!one.Pending());
  CallerKeys next;
  FeedCaller(one, "a", next);
  FUZZ_CHECK(next.keys == std::vector<uint8_t>{'a'});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says where the terminal's write was cut.
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = data[0] % (bytes.size() + 1);

  static std::vector<keyboard::KeyEvent> whole, split;
  whole.clear();
  split.clear();
  keyboard::Decoder one, two;
  keyboard::Decode(one, bytes, whole);
  keyboard::Decode(two, bytes.substr(0, cut), split);
  FUZZ_CHECK(two.pendingCount >= 0 && two.pendingCount <= int(sizeof two.pending));
  keyboard::Decode(two, bytes.substr(cut), split);
  FUZZ_CHECK(SameKeys(whole, split));
  FUZZ_CHECK(one.pendingCount == two.pendingCount && one.discarding == two.discarding &&
             std::memcmp(one.pending, two.pending, size_t(one.pendingCount)) == 0);

  keyboard::DecodeTimeout(one, whole);
  FUZZ_CHECK(Empty(one));
  for (const auto& key : whole) {
    FUZZ_CHECK(key.biosWord != 0);
    FUZZ_CHECK((key.shiftFlags & ~(keyboard::kRightShift | keyboard::kLeftShift | keyboard::kCtrl | keyboard::kAlt)) == 0);
  }
  // After the time-out the decoder starts afresh: the next key is the key itself.
  std::vector<keyboard::KeyEvent> next;
  keyboard::Decode(one, "a", next);
  FUZZ_CHECK(next.size() == 1 && (next[0].biosWord & 0xFF) == 'a');

  CheckCallerKeys(bytes, cut);
  return 0;
}

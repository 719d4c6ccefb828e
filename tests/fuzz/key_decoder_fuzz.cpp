// The sysop's terminal as the keyboard decoder meets it: any bytes, cut in
// two anywhere. What must hold: a sequence resumes across the cut (the keys
// are those of the whole input), the decoder never holds more than its
// buffer, every key is a BIOS word, and after the time-out it holds nothing.
#include <cstring>
#include <string_view>
#include <vector>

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
  return 0;
}

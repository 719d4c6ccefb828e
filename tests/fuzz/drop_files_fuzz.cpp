// The drop files a BBS of today writes (DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF,
// CHAIN.TXT), damaged in any way. What must hold: either a call or an error
// that says where; no control byte in any text of the call; every number in
// the range the door file can hold; and DOOR.SYS written back with new
// minutes and level reads back as the same call with just those changed.
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "tools/drop_files.h"

namespace {

constexpr std::string_view kNames[] = {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "DORINFO0.DEF",
                                       "CHAIN.TXT",  "door.sys", "CALLINFO.BBS", "DORINFO9.DEF",
                                       "x",          "mydrop12345.x"};

bool Clean(const std::string& text) {
  for (char ch : text)
    if (uint8_t(ch) < 0x20 || uint8_t(ch) == 0x7F) return false;
  return true;
}

void CheckCall(const tools::DropCall& call) {
  for (const std::string* text : {&call.bbsName, &call.sysopName, &call.userName, &call.alias, &call.location,
                                  &call.phone})
    FUZZ_CHECK(Clean(*text));
  FUZZ_CHECK(call.securityLevel >= 0 && call.securityLevel <= 65535);
  FUZZ_CHECK(call.minutesLeft >= -32768 && call.minutesLeft <= 32767);
  FUZZ_CHECK(call.baud >= 0 && call.baud <= 2147483647);
  FUZZ_CHECK(!call.node || (*call.node >= 0 && *call.node <= tools::kMaxNode));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view name = kNames[data[0] % std::size(kNames)];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  tools::DropParse parse = tools::ParseDropFile(name, bytes);
  if (!parse.call) {
    FUZZ_CHECK(!parse.error.reason.empty() && !parse.error.Text().empty());
    return 0;
  }
  const tools::DropCall& call = *parse.call;
  CheckCall(call);
  if (call.kind != tools::DropKind::kDoorSys) return 0;

  tools::DropOutcome outcome{std::abs(call.minutesLeft) / 2, (call.securityLevel + 7) % 65536};
  std::string written = tools::UpdateDoorSys(bytes, call, outcome);
  tools::DropParse again = tools::ParseDropFile(name, written);
  FUZZ_CHECK(again.call);
  FUZZ_CHECK(again.call->minutesLeft == outcome.minutesLeft);
  FUZZ_CHECK(again.call->securityLevel == outcome.securityLevel);
  FUZZ_CHECK(again.call->userName == call.userName && again.call->location == call.location &&
             again.call->node == call.node && again.call->ansi == call.ansi);
  return 0;
}

#include "kit/term/screen_file.h"

#include "comm/port.h"
#include "kit/core/session_info.h"
#include "kit/core/shared_files.h"
#include "kit/core/text_helpers.h"
#include "kit/term/output_channel.h"
#include "platform/dos/text_file.h"

namespace kit {
namespace {

constexpr std::size_t kNameMax = 79;
// Other nodes show the same screens at the same moment, and the BBS may be
// replacing one: retry the open at once, this many times.
constexpr int kOpenAttempts = 101;
constexpr char kCr = '\r';

bool ChooseFile(const ShortString& name, ShortString& chosen) {
  if (FileExists(name)) {
    chosen = name;
    return true;
  }
  if (Session().AnsiEnabled && FileExists(name + ".ANS")) {
    chosen = name + ".ANS";
    return true;
  }
  if (FileExists(name + ".ASC")) {
    chosen = name + ".ASC";
    return true;
  }
  return false;
}

}  // namespace

void ShowScreenFile(const ShortString& requested, PagePrompt prompt) {
  SessionInfo& s = Session();
  ShortString name = requested;
  name.Truncate(kNameMax);
  ShortString chosen;
  if (!ChooseFile(name, chosen)) return;

  platform::TextRec f;
  AssignShared(f, chosen, true, true);
  bool open = false;
  for (int attempt = 0; attempt < kOpenAttempts && !open; ++attempt) open = platform::Reset(f) == 0;
  if (!open) return;

  // The line counter is a byte and the page length a word: a page length of
  // 0 (its "- 1" wraps to 65535) or above 256 never prompts.
  uint8_t lines = 0;
  const uint16_t promptAfter = uint16_t(s.DoorRec.PageLength() - 1);
  for (;;) {
    if (platform::Eof(f)) break;
    if (s.CarrierCheck && !comm::PortCarrier(s.SessionPort)) break;  // the next output ends the call
    char ch = 0;
    platform::IoCheck(platform::ReadChar(f, ch));
    // One character at a time: codes and macros in a display file stay as written.
    DoorWrite(ShortString(1, ch));
    bool lineDone = platform::Eof(f) || f.BufPtr[f.BufPos] == uint8_t(kCr);
    platform::IoCheck(platform::TextLastResult());
    if (!lineDone) continue;
    ShortString rest;
    platform::IoCheck(platform::ReadLn(f, rest));
    DoorNewLine();
    ++lines;
    if (prompt && lines >= promptAfter) {
      if (prompt()) {
        DoorNewLine();
        platform::Close(f);
        DoorPurgeBuffers();
        return;
      }
      lines = 0;
    }
  }
  platform::Close(f);
}

}  // namespace kit

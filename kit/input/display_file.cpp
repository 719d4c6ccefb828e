#include "kit/input/display_file.h"

#include "kit/input/key_input.h"
#include "kit/term/output_channel.h"
#include "kit/term/screen_file.h"

namespace kit {
namespace {

// True when the caller answered No at the prompt.
bool MorePromptSaysStop() {
  DoorSaveCursor();
  DoorWrite("More [Y/n] >");
  uint8_t answer = DoorReadKey();
  if (answer == 'N' || answer == 'n') return true;
  DoorRestoreCursor();
  return false;
}

}  // namespace

void DoorDisplayFile(const ShortString& name, bool paging) {
  ShowScreenFile(name, paging ? MorePromptSaysStop : nullptr);
}

}  // namespace kit

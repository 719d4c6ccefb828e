#include "kit/sysop/sysop_keys.h"

namespace kit {

// No hot key is bound yet: every local key reaches the application, exactly
// as with the kit setting SysopKeysOff. The status bar, chat and the sysop's
// time, level and hang-up keys take their places here.
bool SysopKeyHandler(uint8_t& key) {
  (void)key;
  return false;
}

}  // namespace kit

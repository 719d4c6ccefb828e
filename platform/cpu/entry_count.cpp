/*
 * Defines the shared counter that the header's inline functions use.
 */
#include "platform/cpu/entry_count.h"

#include "platform/tick_path.h"

namespace platform {

[[TICK_DATA]] constinit PlatformEntryCount platformEntryCount;

}  // namespace platform

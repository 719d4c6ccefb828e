#include "platform/machine.h"

namespace platform {

void StartSerial() {}

}  // namespace platform

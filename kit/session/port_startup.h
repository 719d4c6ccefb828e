// Taking over the caller's serial port for a remote call without disturbing
// the connection the BBS made: the driver the door file names, the port's
// resources from the BBS configuration, the line settings found kept, the
// caller still there, DTR, RTS and hardware flow control up, and the line
// left up at exit.
#pragma once

#include <cstdint>

#include "platform/short_string.h"

namespace kit {

void PortStartup();
// A blank line, the message with a bell, "Error code: <code>"; ends with `code`.
[[noreturn]] void FatalStartError(const platform::ShortString& message, uint8_t code);

// The interrupt vector of IRQ 2..15; 0 for a line the door does not accept.
uint8_t IrqVector(uint8_t irq);

}  // namespace kit

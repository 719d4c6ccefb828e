// The modem command layer over an open port.
#pragma once

#include <memory>

namespace comm {

struct ModemRec {};
using ModemPtr = std::unique_ptr<ModemRec>;

}  // namespace comm

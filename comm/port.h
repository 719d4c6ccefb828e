// The port layer: the record of an open port, the table of replaceable
// routines through which a driver is chosen, and the global result code.
#pragma once

#include <memory>

namespace comm {

struct PortRec {};
// The open port is owned by its PortPtr; closing frees it and clears the pointer.
using PortPtr = std::unique_ptr<PortRec>;

}  // namespace comm

// After the call: what the door changed, written back into the drop file
// for the BBS. DOOR.SYS is the one of them a BBS reads back; the others are
// left as they are.
#pragma once

#include <string>

#include "tools/drop_files.h"
#include "tools/node_session.h"

namespace tools {

// Writes the door record the door left in `node` back into `dropFile` when
// the call came with a DOOR.SYS and the door changed what it holds: a new
// file beside it, with its owner and mode, renamed over it, so the BBS finds
// the old DOOR.SYS or the new one, never one cut short. False, with `error`
// set, when the door record cannot be had or DOOR.SYS cannot be written.
bool WriteBackDropFile(const std::string& dropFile, const DropCall& call, const NodeLease& node,
                       std::string& error);

}  // namespace tools

// Which line the caller is on: what membrix-run wires to the door's COM1,
// from its options, the drop file and a VPC_COM1 the sysop set.
#pragma once

#include <optional>
#include <string>

#include "tools/drop_files.h"
#include "tools/run_options.h"

namespace tools {

struct LineChoice {
  bool local = false;  // a call at the BBS's console: no line at all
  bool stdio = false;  // the caller is on membrix-run's standard input and output
  std::string com1;    // the door's VPC_COM1 (none when local)
};

// The line for the call; nothing with `error` set (one line naming the drop
// file's line, the option or VPC_COM1) when the call's line cannot be used.
// It is read and written with the door's own grammar of VPC_COMn
// (platform/serial/serial_wiring.h), so what the door gets is what it reads.
// `inheritedCom1` is VPC_COM1 of membrix-run's environment, or null.
std::optional<LineChoice> ChooseLine(const RunOptions& options, const DropCall& call, const char* inheritedCom1,
                                     std::string& error);

}  // namespace tools

// Which line the caller is on: what membrix-run wires to the door's COM1,
// from its options, the drop file and a VPC_COM1 the sysop set.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/drop_files.h"
#include "tools/run_options.h"

namespace tools {

// A VPC_COMn value: the target, then options after commas.
struct Wiring {
  std::string target;
  std::vector<std::string> options;

  static Wiring Parse(const std::string& text);
  void Set(const std::string& option, bool on);
  std::string Text() const;
};

struct LineChoice {
  bool local = false;  // a call at the BBS's console: no line at all
  bool stdio = false;  // the caller is on membrix-run's standard input and output
  std::string com1;    // the door's VPC_COM1 (none when local)
};

// The line for the call; nothing with `error` set (one line naming the drop
// file's line or the option) when the call's line cannot be used.
// `inheritedCom1` is VPC_COM1 of membrix-run's environment, or null.
std::optional<LineChoice> ChooseLine(const RunOptions& options, const DropCall& call, const char* inheritedCom1,
                                     std::string& error);

}  // namespace tools

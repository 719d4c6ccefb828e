#include "tools/write_back.h"

#include <fstream>
#include <iterator>

namespace tools {

bool WriteBackDropFile(const std::string& dropFile, const DropCall& call, const NodeLease& node,
                       std::string& error) {
  if (call.kind != DropKind::kDoorSys) return true;
  kit::PceDoorRecord after;
  if (!node.ReadDoorRecord(after)) {
    error = node.Directory() + "/PCEDOOR.DA0 is gone; DOOR.SYS left as it was";
    return false;
  }
  std::ifstream in(dropFile, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string updated = UpdateDoorSys(bytes, call, {after.TimeLeft(), after.SecurityLevel()});
  if (updated == bytes) return true;
  std::ofstream out(dropFile, std::ios::binary | std::ios::trunc);
  out.write(updated.data(), std::streamsize(updated.size()));
  out.close();
  if (!out) {
    error = "cannot write back " + dropFile;
    return false;
  }
  return true;
}

}  // namespace tools

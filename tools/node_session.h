// One node of membrix-run's work directory: the PC-Express door and
// configuration files that describe a call to the door, written from a BBS's
// drop file into a directory of that node's own, and what the door left in
// them at its end.
//
// Node N lives in WORK/node<N>/ and is held for the door's life by an OFD lock
// on WORK/node<N>.lock, so two runs never share a node: a guest takes the
// first node whose lock is free. The files are always PCEDOOR.DA0 and
// EXPRESS.CF0 (the door's -N switch takes one digit; a directory per node
// needs none), and the node's real number goes into the door record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kit/session/session_records.h"
#include "tools/drop_files.h"

namespace tools {

// The caller of a door offered straight to the internet.
DropCall GuestCall();

// A drop-file text as a code page 437 field: valid UTF-8 (as some BBSes on
// Linux write) is turned into code page 437, "?" for what it lacks; other
// bytes are code page 437 already.
std::string FieldText(std::string_view text);

kit::PceDoorRecord DoorRecordFor(const DropCall& call, int node, bool local);
kit::PceConfigRecord ConfigRecordFor(const DropCall& call);

class NodeLease {
 public:
  NodeLease() = default;
  NodeLease(const NodeLease&) = delete;
  NodeLease& operator=(const NodeLease&) = delete;
  NodeLease(NodeLease&& other) noexcept { *this = std::move(other); }
  NodeLease& operator=(NodeLease&& other) noexcept;
  ~NodeLease();

  int Node() const { return node_; }
  const std::string& Directory() const { return dir_; }
  bool Held() const { return lockFd_ >= 0; }

  // Takes node `wanted`, or the first free one from 1 when none is asked for.
  // Creates the work directory and the node's directory as needed, for their
  // owner only (0700; lock files 0600); refuses a node directory that is a
  // symbolic link, so nothing is written elsewhere. A work or node directory
  // another user owns or may write is refused, as ssh refuses such files
  // (that user could change the door file the BBS gets back), and so is a
  // wanted node whose lock file is another user's; a guest takes the next.
  static std::optional<NodeLease> Take(const std::string& work, std::optional<int> wanted, std::string& error);

  bool WriteSessionFiles(const kit::PceDoorRecord& door, const kit::PceConfigRecord& config,
                         std::string& error) const;
  // The door record as the door left it; false when it cannot be read whole.
  bool ReadDoorRecord(kit::PceDoorRecord& door) const;

 private:
  int node_ = -1;
  std::string dir_;
  int lockFd_ = -1;
};

}  // namespace tools

#include "platform/host/path_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace platform {
namespace {

struct stat Mode(mode_t mode, uid_t owner, gid_t group) {
  struct stat st{};
  st.st_mode = mode;
  st.st_uid = owner;
  st.st_gid = group;
  return st;
}

TEST(PathOwner, WhoElseMayChangeIt) {
  constexpr gid_t kNoSuchGroup = 4000000000u;  // nobody can say who is in it: others, to be safe
  const uid_t me = geteuid();
  struct Row {
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool othersMayWrite, ownedByAnother;
  } rows[] = {
      {S_IFDIR | 0755, me, kNoSuchGroup, false, false},
      {S_IFDIR | 0700, 0, kNoSuchGroup, false, false},        // root's own is never another's
      {S_IFDIR | 0777, me, kNoSuchGroup, true, false},
      {S_IFDIR | 01777, me, kNoSuchGroup, true, false},       // sticky or not: others may make files there
      {S_IFDIR | 0770, me, kNoSuchGroup, true, false},
      {S_IFREG | 0644, me + 1, kNoSuchGroup, false, me + 1 != 0},
      {S_IFLNK | 0777, me, kNoSuchGroup, false, false},       // a link's mode is none
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::oct << row.mode << " uid " << std::dec << row.owner);
    struct stat st = Mode(row.mode, row.owner, row.group);
    EXPECT_EQ(OthersMayWrite(st), row.othersMayWrite);
    EXPECT_EQ(OwnedByAnother(st), row.ownedByAnother);
    EXPECT_EQ(NotOurOwn("/x", st, "the node directory").empty(), !row.othersMayWrite && !row.ownedByAnother);
  }
  EXPECT_EQ(NotOurOwn("/x", Mode(S_IFDIR | 0777, me, kNoSuchGroup), "the node directory"),
            "the node directory /x may be written by other users");
}

}  // namespace
}  // namespace platform

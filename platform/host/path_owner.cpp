#include "platform/host/path_owner.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

// The group has no member but `owner`: none named in it, and no other user
// has it as their own group.
bool OnlyMemberIs(gid_t gid, uid_t owner) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  passwd* user = getpwuid(owner);
  std::string ownerName = user ? user->pw_name : "";
  for (char** member = found->gr_mem; *member; ++member)
    if (ownerName != *member) return false;
  setpwent();
  bool alone = true;
  while (passwd* other = getpwent())
    if (other->pw_gid == gid && other->pw_uid != owner) alone = false;
  endpwent();
  return alone;
}

}  // namespace

bool OthersMayWrite(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return false;  // a link's own mode means nothing: what it names is looked at
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) && !OnlyMemberIs(st.st_gid, st.st_uid);
}

bool OwnedByAnother(const struct stat& st) { return st.st_uid != geteuid() && st.st_uid != 0; }

std::string NotOurOwn(const std::string& path, const struct stat& st, const std::string& what) {
  if (OwnedByAnother(st)) {
    passwd* owner = getpwuid(st.st_uid);
    return what + " " + path + " belongs to another user (" +
           (owner ? std::string(owner->pw_name) : "uid " + std::to_string(st.st_uid)) + ")";
  }
  if (OthersMayWrite(st)) return what + " " + path + " may be written by other users";
  return "";
}

}  // namespace platform

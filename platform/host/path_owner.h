// Whether a file or directory is the door's user's own: nobody else may
// change it, or what lies in it (a directory). Another user who may write a
// directory can remove and replace what is in it, a socket a sysop attaches
// to, a session file read back into the BBS. The rules are ssh's
// StrictModes, as Debian's ssh has them: owned by the user or root, and
// writable by nobody else: not by everyone, and by the group only when the
// group is the owner's own (a user private group, whose only member is its
// user).
#pragma once

#include <sys/stat.h>

#include <string>

namespace platform {

// True when a user other than the owner (root aside) may write it.
bool OthersMayWrite(const struct stat& st);
// True when it is owned by another user than the door's own and root.
bool OwnedByAnother(const struct stat& st);

// The reason `path` (after lstat) is not the door's user's own, or empty when
// it is; `what` names it in the reason ("the work directory").
std::string NotOurOwn(const std::string& path, const struct stat& st, const std::string& what);

}  // namespace platform

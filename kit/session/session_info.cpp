#include "kit/session/session_info.h"

namespace kit {

SessionInfo& Session() {
  static SessionInfo session;
  return session;
}

void ResetSession() { Session() = SessionInfo{}; }

}  // namespace kit

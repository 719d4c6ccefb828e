/*
 * Defines the one session object and resets it by whole assignment.
 */
#include "kit/session/session_info.h"

namespace kit {


constinit SessionInfo sessionInfo;

void ResetSession() { Session() = SessionInfo{}; }

}  // namespace kit

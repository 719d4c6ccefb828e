#include "kit/session/session_info.h"

namespace kit {


void ResetSession() { Session() = SessionInfo{}; }

}  // namespace kit

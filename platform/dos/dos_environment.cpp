#include "platform/dos/dos_environment.h"

#include <strings.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace platform::dos {

ShortString GetEnv(std::string_view name) {
  std::string key(name);
  if (const char* value = std::getenv(key.c_str())) return ShortString(value);
  // DOS keeps names in upper case; a host name in other case still counts.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == key.size() && strncasecmp(text.data(), key.c_str(), key.size()) == 0)
      return ShortString(text.substr(eq + 1));
  }
  if (strcasecmp(key.c_str(), "COMSPEC") == 0) return ShortString(kPlatformCommandProcessor);
  return {};
}

}  // namespace platform::dos

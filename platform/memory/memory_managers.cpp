/*
 * Sizes the two managers from the environment, in KB, and starts them.
 */
#include "platform/memory/memory_managers.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/host/vpc_log.h"
#include "platform/memory/ems_manager.h"
#include "platform/memory/xms_manager.h"

namespace platform {
namespace {

uint32_t KbSetting(const char* name, uint32_t fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  char* end = nullptr;
  unsigned long kb = std::strtoul(value, &end, 10);
  // "64K" stops at K and gives the fallback; a minus is refused because strtoul would wrap it.
  if (*end != 0 || value[0] == '-') {
    VpcLog(std::string(name) + " not understood: " + value);
    return fallback;
  }
  // Capped before narrowing: with a 64-bit long, 4294967296 would become 0, which loads no
  // manager.
  return uint32_t(std::min<unsigned long>(kb, 0xFFFFFFFFul));
}

}  // namespace

void StartMemoryManagers() {
  ems::StartEms(KbSetting("VPC_EMS_KB", ems::kDefaultKb));
  xms::StartXms(KbSetting("VPC_XMS_KB", xms::kDefaultKb));
}

}  // namespace platform

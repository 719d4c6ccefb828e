// The memory managers CONFIG.SYS loads: the EMS and the XMS manager, each
// sized by its setting (VPC_EMS_KB, VPC_XMS_KB; 0 loads none).
#pragma once

namespace platform {

void StartMemoryManagers();

}  // namespace platform

#include "platform/machine.h"

#include "platform/clock.h"
#include "platform/host_pump.h"
#include "platform/interrupts.h"
#include "platform/io_ports.h"
#include "platform/memory.h"
#include "platform/pic8259.h"
#include "platform/runtime.h"
#include "platform/vpc_log.h"

namespace platform {

void StartMachine() {
  ResetMemory();
  ResetInterrupts();
  ResetIoPorts();
  ResetHostSources();
  VpcLogOpenFromEnvironment();
  ClockConfigureFromEnvironment();
  InstallSignalHandlers();
  pic::Reset();
  pic::Attach();
  StartBios();
  StartDos();
  StartConsole();
  StartSerial();
}

}  // namespace platform

/*
 * Brings the virtual PC to its starting state in one fixed order, resets before the parts that
 * build on them.
 */
#include "platform/machine.h"

#include "platform/bios/bios.h"
#include "platform/console/console.h"
#include "platform/cpu/address_space.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/pic8259.h"
#include "platform/cpu/port_space.h"
#include "platform/cpu/spin_wait.h"
#include "platform/dos/dos.h"
#include "platform/host/clock.h"
#include "platform/host/host_clock.h"
#include "platform/host/vpc_log.h"
#include "platform/memory/memory_managers.h"
#include "platform/runtime/runtime.h"
#include "platform/serial/serial.h"

namespace platform {

void StartMachine() {
  HostClockFromEnvironment();
  // Zeroing comes before the parts start: later it would wipe what they store, such as the XMS
  // driver's name.
  ResetMemory();
  ResetInterrupts();
  ResetIoPorts();
  ResetHostSources();
  // Opened before StartMemoryManagers, which logs a setting it cannot read.
  VpcLogOpenFromEnvironment();
  ClockConfigureFromEnvironment();
  ResetSpinWait();
  InstallSignalHandlers();
  pic::Reset();
  pic::Attach();
  StartBios();
  StartDos();
  StartMemoryManagers();
  StartConsole();
  StartSerial();
}

}  // namespace platform

#include "kit/session/port_startup.h"

#include "comm/fossil.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/uart.h"
#include "kit/core/session_info.h"
#include "kit/core/text_helpers.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"

namespace kit {
namespace {

// IRQ 2..7 on the first interrupt controller (vectors 0Ah..0Fh), 8..15 on
// the second (70h..77h).
constexpr uint8_t kIrqVectorTable[16] = {
    // IRQ  0     1     2     3     4     5     6     7
    0x00, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    // IRQ  8     9    10    11    12    13    14    15
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
};

constexpr uint8_t kFossilDriver = 3;
constexpr uint8_t kLowestComPort = 1, kHighestComPort = 8;
constexpr uint8_t kNoCarrierCode = 99;
// Receive-side flow control: RTS drops when this many characters wait and
// rises again below the second count; sending only while CTS is on.
constexpr uint16_t kFlowFull = 4000, kFlowResume = 500;
constexpr uint8_t kFlowLines = comm::kHWFlowRts | comm::kHWFlowCts;
// FIFOs of a 16550A that the BBS left off are turned on with this trigger level.
constexpr uint8_t kFifoTrigger = 8;

}  // namespace

uint8_t IrqVector(uint8_t irq) { return irq < 16 ? kIrqVectorTable[irq] : 0; }

void FatalStartError(const ShortString& message, uint8_t code) {
  platform::WriteStandardOutputLine("");
  platform::WriteStandardOutputLine((message + '\a').view());
  platform::WriteStandardOutputLine(("Error code: " + NumberText(code, 0)).view());
  platform::Halt(code);
}

void PortStartup() {
  SessionInfo& s = Session();
  s.SessionPort.reset();
  // A port layer that was never started has no routines at all: give it its
  // defaults, so that the open fails instead of jumping nowhere.
  if (!comm::PortRoutines().PortOpenKeep) comm::PortInstallDefaults();
  if (s.DoorRec.CommDriver() == kFossilDriver) {
    comm::FossilInstall();
    s.UsingUart = false;
  } else {
    comm::UartInstall();
    s.UsingUart = true;
  }
  // "-C" keeps carrier checking off here too, as its help line promises.
  s.CarrierCheck = !s.NoCarrierCheck;

  // A port number the BBS did not fill in names no port at all.
  uint8_t comPort = s.DoorRec.ComPort();
  if (comPort < kLowestComPort || comPort > kHighestComPort)
    FatalStartError("Failed to open port...", uint8_t(comm::kResultBadArgument % 256));
  uint8_t comName = uint8_t(comPort - 1);

  uint8_t irq = s.ConfigRec.PortIrq();
  uint16_t base = s.ConfigRec.PortBase();
  if (s.UsingUart && irq != 0 && base != 0 && IrqVector(irq) != 0)
    comm::PortSetResources(comName, base, irq, IrqVector(irq));
  if (s.UsingUart) {
    uint16_t uartBase = comm::UartState().base[comName];
    comm::UartDetect(uartBase, false);
    if (!comm::UartFifoEnabled(uartBase)) comm::UartSetFifo(uartBase, true, kFifoTrigger);
  }

  comm::PortOpenKeep(s.SessionPort, comName, s.PortInSize, s.PortOutSize);
  if (comm::PortResult() != 0) FatalStartError("Failed to open port...", uint8_t(comm::PortResult() % 256));
  if (s.CarrierCheck && !comm::PortCarrier(s.SessionPort)) FatalStartError("No carrier...", kNoCarrierCode);

  if (!s.UsingUart) comm::PortOptionsOn(s.SessionPort, comm::kOptFossilWaitPut | comm::kOptFossilOneIsEmpty);
  comm::PortSetDTR(s.SessionPort, true);
  comm::PortSetRTS(s.SessionPort, true);
  comm::PortHWFlowOn(s.SessionPort, kFlowFull, kFlowResume, kFlowLines);
  comm::ModemInit(s.ModemPtr, s.SessionPort);
  // Closing at exit must not drop DTR and RTS: the BBS finds the caller still connected.
  if (comm::PortOptionsAreOn(s.SessionPort, comm::kOptDropOnClose))
    comm::PortOptionsOff(s.SessionPort, comm::kOptDropOnClose);
}

}  // namespace kit

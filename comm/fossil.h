// The FOSSIL driver: serves a port through a FOSSIL driver already resident
// on interrupt 14h (revision 5: function in AH, port number in DX). It keeps
// no buffers and hooks no interrupt; every port routine is one or two calls
// of int 14h.
#pragma once

#include <cstdint>

#include "comm/port.h"
#include "platform/cpu/memory.h"
#include "platform/cpu/registers.h"

namespace comm {

// FOSSIL functions (AH).
namespace fossil {
constexpr uint8_t kSetLine = 0x00, kTransmitWait = 0x01, kReceiveWait = 0x02, kStatus = 0x03,
                  kInitialise = 0x04, kDeinitialise = 0x05, kSetDtr = 0x06, kPurgeOutput = 0x09,
                  kPurgeInput = 0x0A, kTransmitNoWait = 0x0B, kPeek = 0x0C, kFlowControl = 0x0F,
                  kDriverInfo = 0x1B;
constexpr uint16_t kInitialised = 0x1954;  // the answer of function 04h
constexpr uint8_t kVector = 0x14;

// Flow-control bits of function 0Fh (AL).
constexpr uint8_t kFlowXonXoffTransmit = 0x01, kFlowCtsRts = 0x02, kFlowXonXoffReceive = 0x08;

// Status bits of function 03h: AH is the line status, AL the modem status.
constexpr uint8_t kStatusDataReady = 0x01, kStatusRoomToSend = 0x20;

// Driver information (function 1Bh).
constexpr uint16_t kInfoSize = 21;
constexpr uint16_t kInfoInSize = 8, kInfoInFree = 10, kInfoOutSize = 12, kInfoOutFree = 14,
                   kInfoRate = 18;
}  // namespace fossil

// The driver's state: the one register block every call uses, and where in
// the PC's memory the driver information is read to. The buffer sits in the
// unused DOS communication area at 0050:0010 (21 bytes).
struct FossilDriverState {
  platform::Registers regs;
  platform::FarPtr infoBuffer{0x0050, 0x0010};
};
FossilDriverState& FossilState();

// The FOSSIL code of a bit rate (bits 7-5 of function 00h's AL), or -1.
int FossilBaudCode(int32_t rate);

// Fills the slots of PortRoutines with this driver's routines; slot 11
// (PortStartTransmit) stays as it was.
void FossilInstall();
// Start-up of the driver module: a clean register block, then FossilInstall.
void FossilStartup();

}  // namespace comm

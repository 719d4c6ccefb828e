// The PC's two 8259 interrupt controllers, master at 20h/21h, slave at A0h/A1h
// cascaded on IRQ 2. Only what a DOS program uses: the mask registers,
// non-specific end-of-interrupt, and the vector base 08h / 70h.
//
// Devices call Raise/Lower on their IRQ line; the delivery loop asks
// NextPending and Acknowledge. irr/imr/isr stay inside.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

namespace pic {

constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kMasterVectorBase = 0x08;
constexpr uint8_t kSlaveVectorBase = 0x70;

void Raise(int irq);  // the device's line goes high (level stays until Lower)
void Lower(int irq);

// True while some raised line is not masked: the one question every entry into
// the platform asks. Kept up to date by Raise, Lower, the mask registers and
// Reset, so the answer is one load; NextPending still decides what is delivered.
extern constinit bool unmaskedRequest;
inline bool AnyUnmaskedRequest() { return unmaskedRequest; }

// The vector of the highest-priority pending, unmasked, not-in-service IRQ.
std::optional<uint8_t> NextPending();
// Marks that IRQ in service and returns its vector (call after NextPending).
uint8_t Acknowledge();

void Reset();  // all masked but timer and keyboard, nothing pending
// Installs the I/O handlers at 20h/21h/A0h/A1h.
void Attach();

uint8_t MaskRegister(bool slave);

}  // namespace pic
}  // namespace platform

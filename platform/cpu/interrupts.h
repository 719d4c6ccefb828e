// Interrupt vector table, software interrupts and the interrupt flag.
//
// The vector table at 0000:0000 holds far pointers. A C++ handler installed
// with InstallHandler gets a unique far address in the ROM area (F000:E000 on),
// so GetIntVec/SetIntVec save and restore vectors exactly as on a PC, and a
// vector restored from a saved value calls the handler it called before.
//
// Hardware interrupts are delivered synchronously: devices raise IRQ lines on
// the 8259 pair (pic8259.h); whenever the program enters the platform with the
// interrupt flag set, pending unmasked IRQs are delivered one after the other
// (a loop, never recursion). A handler runs with the flag clear, and the flag
// comes back when it returns.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/cpu/address_space.h"
#include "platform/cpu/pic8259.h"
#include "platform/cpu/registers.h"

namespace platform {

using InterruptHandler = std::function<void(Registers&)>;

// Gives the handler its own far address in the ROM area; the same address is
// never handed out twice.
FarPtr InstallHandler(InterruptHandler handler);
// Puts a handler at a chosen address: a resident driver whose entry must lie
// in its own segment (the EMS manager's int 67h handler sits in the segment
// of its device header, where programs look for its name).
void InstallHandlerAt(FarPtr where, InterruptHandler handler);

// Whether the handler at `where` is `function` (a driver that hooks a vector
// once, and finds its hook in place when it starts again).
bool IsHandler(FarPtr where, void (*function)(Registers&));

// A far call of the code at `target` (a driver's entry point, such as the XMS
// manager's from int 2Fh AX=4310h). An address with no handler behaves like
// a RETF: the registers come back unchanged.
void FarCall(FarPtr target, Registers& regs);

FarPtr GetIntVec(uint8_t vector);
void SetIntVec(uint8_t vector, FarPtr address);

// Software interrupt through the table. A vector that points at no installed
// handler behaves like an IRET: the registers come back unchanged.
void Intr(uint8_t vector, Registers& regs);

// The processor's flag and the delivery loop's own guard. They sit on every
// register access and every masked section, so they are read inline here.
struct InterruptFlagState {
  bool interruptFlag = true;
  bool delivering = false;
};
extern constinit InterruptFlagState interruptFlag;

// The delivery loop proper (interrupts.cpp); DeliverInterrupts below calls it
// only when there is something it could deliver.
void DeliverPendingInterrupts();

// Delivers pending unmasked IRQs while the flag is set. Called by the
// platform on every entry (host_pump.h); never recursive. Nearly always no line
// is raised: that is answered here without a call, and the loop would find
// nothing to deliver either. The loop itself turns away an entry made while
// it runs (a handler that sets the flag again), so that rare case needs no
// test here.
inline void DeliverInterrupts() {
  if (interruptFlag.interruptFlag && pic::AnyUnmaskedRequest()) DeliverPendingInterrupts();
}

// The processor's interrupt flag.
inline void DisableInterrupts() { interruptFlag.interruptFlag = false; }
// Sets the flag and delivers what became pending meanwhile.
inline void EnableInterrupts() {
  interruptFlag.interruptFlag = true;
  DeliverInterrupts();
}
inline bool InterruptsEnabled() { return interruptFlag.interruptFlag; }

// Masks interrupts for a scope and puts the previous flag back after it.
// Both halves are always inlined: a destructor left as a call on the
// exception path takes the flag's address, which keeps it in memory, and
// under the address sanitizer gives every masked section, the carrier test
// of each character among them, a stack frame of its own.
class InterruptMask {
 public:
  [[gnu::always_inline]] InterruptMask() : wasEnabled_(InterruptsEnabled()) { DisableInterrupts(); }
  [[gnu::always_inline]] ~InterruptMask() {
    if (wasEnabled_) EnableInterrupts();
  }
  InterruptMask(const InterruptMask&) = delete;
  InterruptMask& operator=(const InterruptMask&) = delete;

 private:
  bool wasEnabled_;
};

// Forgets every handler and clears the table (tests, machine start-up).
void ResetInterrupts();

}  // namespace platform

/*
 * Wraps DOS memory and version services: a call puts its service number in AH through Call, runs
 * int 21h and takes the answer from the registers. ReadBlock and WriteBlock reach control blocks
 * directly in memory instead, so a walk of the chain starts at FirstMemoryBlock and follows Next
 * until Last.
 */
#include "kit/sysop/dos_calls.h"

#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"

namespace kit::dos_calls {
namespace {

constexpr uint8_t kDosInt = 0x21;

platform::Registers Call(uint16_t ax) {
  platform::Registers r;
  r.ax = ax;
  return r;
}

// Carry with AX = 0 becomes 1, so a failure never reads as 0, done.
uint16_t ErrorOf(const platform::Registers& r) { return r.carry() ? (r.ax ? r.ax : 1) : 0; }

}  // namespace

uint16_t Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
  platform::Registers r = Call(0x4800);
  r.bx = paragraphs;
  platform::Intr(kDosInt, r);
  // On failure only largest is set, on success only segment.
  if (r.carry()) {
    largest = r.bx;
    return ErrorOf(r);
  }
  segment = r.ax;
  return 0;
}

uint16_t Free(uint16_t segment) {
  platform::Registers r = Call(0x4900);
  r.es = segment;
  platform::Intr(kDosInt, r);
  return ErrorOf(r);
}

uint16_t Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  platform::Registers r = Call(0x4A00);
  r.es = segment;
  r.bx = paragraphs;
  platform::Intr(kDosInt, r);
  // BX holds the largest possible size only after a refusal; otherwise largest keeps the caller's
  // value.
  if (r.carry()) largest = r.bx;
  return ErrorOf(r);
}

uint16_t LargestFreeBlock() {
  uint16_t segment = 0, largest = 0;
  // Nobody has FFFFh paragraphs: DOS answers with the largest it has. Should
  // it ever grant them, give them straight back.
  if (Allocate(0xFFFF, segment, largest) == 0) {
    Free(segment);
    return 0xFFFF;
  }
  return largest;
}

uint16_t PrefixSegment() {
  platform::Registers r = Call(0x6200);
  platform::Intr(kDosInt, r);
  return r.carry() ? 0 : r.bx;  // a DOS without the call refuses it
}

uint16_t FirstMemoryBlock() {
  platform::Registers r = Call(0x5200);
  platform::Intr(kDosInt, r);
  if (r.carry() || (r.es == 0 && r.bx == 0)) return 0;
  // The offset wraps at 16 bits: BX = 0 reads the word at FFFEh.
  return platform::PeekWord(r.es, uint16_t(r.bx - 2));
}

uint16_t Version() {
  platform::Registers r = Call(0x3000);
  platform::Intr(kDosInt, r);
  return r.ax;
}

MemoryBlock ReadBlock(uint16_t segment) {
  MemoryBlock b;
  b.segment = segment;
  b.kind = platform::PeekByte(segment, 0);
  b.owner = platform::PeekWord(segment, 1);
  b.size = platform::PeekWord(segment, 3);
  return b;
}

// Overwrites just the first five bytes of the control paragraph; the rest stays as it was.
void WriteBlock(const MemoryBlock& block) {
  platform::PokeByte(block.segment, 0, block.kind);
  platform::PokeWord(block.segment, 1, block.owner);
  platform::PokeWord(block.segment, 3, block.size);
}

}  // namespace kit::dos_calls

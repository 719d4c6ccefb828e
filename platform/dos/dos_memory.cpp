#include "platform/dos/dos_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpu/memory.h"
#include "platform/dos/dos_environment.h"
#include "platform/dos/psp_layout.h"
#include "platform/dos/dos_registers.h"

extern char** environ;

namespace platform::dos {
namespace {

// DOS keeps an environment below 32 KB.
constexpr std::size_t kEnvironmentLimit = 0x8000;
constexpr uint16_t kFirstMcbWordOfs = kListOfListsOfs - 2;

struct MemoryState {
  uint16_t currentPsp = 0;  // 0 until the layout is made
};

MemoryState& Memory() {
  static MemoryState state;
  return state;
}

struct Block {
  uint16_t seg;  // of the memory-control block
  uint8_t Type() const { return *RealAt(seg, mcb::kType); }
  uint16_t Owner() const { return WordAt(seg, mcb::kOwner); }
  uint16_t Size() const { return WordAt(seg, mcb::kSize); }
  bool Valid() const { return Type() == mcb::kMiddle || Type() == mcb::kLast; }
  bool Last() const { return Type() == mcb::kLast; }
  bool Free() const { return Owner() == kOwnerFree; }
  // The block after this one, or 0 when it would lie beyond the address space.
  uint16_t NextSeg() const {
    uint32_t next = uint32_t(seg) + Size() + 1;
    return next > 0xFFFF ? 0 : uint16_t(next);
  }
  void Set(uint8_t type, uint16_t owner, uint16_t size) const {
    *RealAt(seg, mcb::kType) = type;
    PutWordAt(seg, mcb::kOwner, owner);
    PutWordAt(seg, mcb::kSize, size);
  }
};

void SetName(uint16_t mcbSeg, std::string_view name) {
  for (uint16_t i = 0; i < 8; ++i) *RealAt(mcbSeg, uint16_t(mcb::kName + i)) = i < name.size() ? uint8_t(name[i]) : 0;
}

uint16_t FirstBlock() { return WordAt(kDosDataSeg, kFirstMcbWordOfs); }

// A free block takes in the free blocks right after it, as DOS joins them
// while it looks for room. False when the chain breaks on the way.
bool JoinFreeFollowers(Block b) {
  while (!b.Last()) {
    uint16_t nextSeg = b.NextSeg();
    if (nextSeg == 0) return false;
    Block next{nextSeg};
    if (!next.Valid()) return false;
    if (!next.Free()) return true;
    b.Set(next.Type(), b.Owner(), uint16_t(b.Size() + next.Size() + 1));
  }
  return true;
}

// Cuts a block to `paragraphs`; the rest becomes a free block after it.
void Split(Block b, uint16_t paragraphs) {
  if (b.Size() <= paragraphs) return;
  Block rest{uint16_t(b.seg + paragraphs + 1)};
  rest.Set(b.Type(), kOwnerFree, uint16_t(b.Size() - paragraphs - 1));
  b.Set(mcb::kMiddle, b.Owner(), paragraphs);
}

// Walks the chain, joining free neighbours; calls visit(block) for each
// block until it returns true. An error when the chain is damaged.
template <typename Visit>
uint16_t Walk(Visit visit) {
  uint16_t seg = FirstBlock();
  for (uint32_t steps = 0; steps < 0x10000; ++steps) {
    Block b{seg};
    if (!b.Valid()) return kErrChainDamaged;
    if (b.Free() && !JoinFreeFollowers(b)) return kErrChainDamaged;
    if (visit(b)) return 0;
    if (b.Last()) return 0;
    seg = b.NextSeg();
    if (seg == 0) return kErrChainDamaged;
  }
  return kErrChainDamaged;
}

std::vector<std::string> EnvironmentStrings() {
  std::vector<std::string> strings;
  bool comspec = false;
  std::size_t used = 0;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    if (text.empty() || text.find('=') == std::string::npos) continue;
    if (used + text.size() + 1 > kEnvironmentLimit - 256) continue;  // room for the trailer
    comspec = comspec || (text.size() > 8 && std::equal(text.begin(), text.begin() + 8, "COMSPEC=",
                                                         [](char a, char b) { return std::toupper(uint8_t(a)) == b; }));
    used += text.size() + 1;
    strings.push_back(std::move(text));
  }
  // DOS always names its command processor; without a host COMSPEC it is the platform's.
  if (!comspec) strings.push_back(std::string("COMSPEC=") + kPlatformCommandProcessor);
  return strings;
}

// The door's own name as DOS shows it after the environment.
std::string ProgramName() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string host = n > 0 ? std::string(buffer, std::size_t(n)) : "/MEMBRIX.EXE";
  std::string dos = "C:";
  for (char ch : host) dos += ch == '/' ? '\\' : ch;
  return dos.substr(0, 127);
}

std::string BaseName(const std::string& dosPath) {
  std::string base = dosPath.substr(dosPath.find_last_of('\\') + 1);
  base = base.substr(0, base.find('.'));
  for (char& ch : base) ch = char(std::toupper(uint8_t(ch)));
  return base.substr(0, 8);
}

// Writes the block at `seg` (its first paragraph); returns its size in paragraphs.
uint16_t WriteEnvironment(uint16_t seg, const std::vector<std::string>& strings, const std::string& program) {
  uint32_t ofs = 0;
  auto put = [&](uint8_t byte) { *RealAt(uint16_t(seg + (ofs >> 4)), uint16_t(ofs & 15)) = byte, ++ofs; };
  for (const std::string& s : strings) {
    for (char ch : s) put(uint8_t(ch));
    put(0);
  }
  if (strings.empty()) put(0);
  put(0);
  put(1);  // one string follows: the program's name
  put(0);
  for (char ch : program) put(uint8_t(ch));
  put(0);
  return uint16_t((ofs + 15) / 16);
}

}  // namespace

uint16_t AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
  largest = 0;
  bool found = false;
  uint16_t error = Walk([&](Block b) {
    if (!b.Free()) return false;
    if (b.Size() >= paragraphs) {
      Split(b, paragraphs);
      b.Set(b.Type(), CurrentPsp(), b.Size());
      segment = uint16_t(b.seg + 1);
      found = true;
      return true;
    }
    largest = std::max(largest, b.Size());
    return false;
  });
  if (error) return error;
  return found ? 0 : kErrNotEnoughMemory;
}

uint16_t FreeMemory(uint16_t segment) {
  Block b{uint16_t(segment - 1)};
  if (!b.Valid()) return kErrBadBlock;
  b.Set(b.Type(), kOwnerFree, b.Size());
  return 0;
}

uint16_t ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  Block b{uint16_t(segment - 1)};
  if (!b.Valid()) return kErrBadBlock;
  // What the block could grow to: itself and the free blocks right after it.
  uint32_t room = b.Size();
  for (Block at = b; !at.Last();) {
    uint16_t nextSeg = at.NextSeg();
    if (nextSeg == 0) return kErrChainDamaged;
    Block next{nextSeg};
    if (!next.Valid()) return kErrChainDamaged;
    if (!next.Free()) break;
    room += next.Size() + 1u;
    at = next;
  }
  if (paragraphs > room) {
    largest = uint16_t(std::min<uint32_t>(room, 0xFFFF));
    return kErrNotEnoughMemory;
  }
  uint16_t owner = b.Owner();
  if (paragraphs > b.Size()) {
    b.Set(b.Type(), kOwnerFree, b.Size());  // so that it takes in its free neighbours
    JoinFreeFollowers(b);
    b.Set(b.Type(), owner, b.Size());
  }
  Split(b, paragraphs);
  // A freed rest joins the free block after it, as DOS leaves the chain.
  if (!b.Last()) {
    Block rest{b.NextSeg()};
    if (rest.Free()) JoinFreeFollowers(rest);
  }
  return 0;
}

uint16_t LargestFreeBlock() {
  uint16_t segment = 0, largest = 0;
  uint16_t error = AllocateMemory(0xFFFF, segment, largest);
  if (error == 0) FreeMemory(segment);  // a whole 1 MiB free block cannot happen below A000h
  return error == kErrNotEnoughMemory ? largest : 0;
}

uint16_t CurrentPsp() {
  if (Memory().currentPsp == 0) ResetMemoryBlocks();
  return Memory().currentPsp;
}
void SetCurrentPsp(uint16_t segment) { Memory().currentPsp = segment; }

void ResetMemoryBlocks() {
  auto& m = Memory();
  PutWordAt(kDosDataSeg, kFirstMcbWordOfs, kFirstMcbSeg);
  Block system{kFirstMcbSeg};
  system.Set(mcb::kMiddle, kOwnerDos, kSystemBlockParagraphs);
  SetName(system.seg, "SC");

  std::string program = ProgramName();
  uint16_t envMcb = system.NextSeg();
  uint16_t envSeg = uint16_t(envMcb + 1);
  uint16_t envParagraphs = WriteEnvironment(envSeg, EnvironmentStrings(), program);
  uint16_t pspMcb = uint16_t(envSeg + envParagraphs);
  uint16_t pspSeg = uint16_t(pspMcb + 1);
  Block{envMcb}.Set(mcb::kMiddle, pspSeg, envParagraphs);
  SetName(envMcb, "");
  Block{pspMcb}.Set(mcb::kMiddle, pspSeg, kProgramParagraphs);
  SetName(pspMcb, BaseName(program));
  uint16_t freeMcb = uint16_t(pspSeg + kProgramParagraphs);
  Block{freeMcb}.Set(mcb::kLast, kOwnerFree, uint16_t(kConventionalTopSeg - freeMcb - 1));
  SetName(freeMcb, "");

  m.currentPsp = pspSeg;
  WriteProgramPrefix(pspSeg, pspSeg, envSeg, freeMcb);
}

void AllocateCall(Registers& r) {
  uint16_t segment = 0, largest = 0;
  uint16_t error = AllocateMemory(r.bx, segment, largest);
  if (error == kErrNotEnoughMemory) r.bx = largest;
  Finish(r, error, segment);
}

void FreeCall(Registers& r) { Finish(r, FreeMemory(r.es), r.ax); }

void ResizeCall(Registers& r) {
  uint16_t largest = 0;
  uint16_t error = ResizeMemory(r.es, r.bx, largest);
  if (error == kErrNotEnoughMemory) r.bx = largest;
  Finish(r, error, r.ax);
}

void SetPspCall(Registers& r) { SetCurrentPsp(r.bx); }

void GetPspCall(Registers& r) { r.bx = CurrentPsp(); }

void ListOfListsCall(Registers& r) {
  r.es = kDosDataSeg;
  r.bx = kListOfListsOfs;
}

}  // namespace platform::dos

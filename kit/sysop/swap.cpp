#include "kit/sysop/swap.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "kit/sysop/dos_calls.h"
#include "platform/cpu/interrupts.h"
#include "platform/runtime/runtime.h"

namespace kit {
namespace {

namespace sf = swap_flags;
namespace sm = swap_method;
using dos_calls::MemoryBlock;
using platform::FarPtr;
using platform::Registers;

constexpr uint8_t kDosInt = 0x21, kEmsInt = 0x67, kMultiplexInt = 0x2F, kDivideVector = 0x00;
constexpr char kEmsName[] = "EMMXXXX0";
constexpr uint16_t kEmsNameOffset = 10;
constexpr uint32_t kEmsPageBytes = 16384;
constexpr uint16_t kEmsPageParagraphs = 1024;
constexpr uint16_t kXmsKbParagraphs = 64;
constexpr uint8_t kXmsPresent = 0x80;
constexpr uint32_t kFilePieceBytes = 32 * 1024;
constexpr uint32_t kFileLastPieceBytes = 36 * 1024;  // a rest below this goes in one write

// The prefix's fields the engine works with.
namespace psp {
constexpr uint16_t kHandleTable = 0x18, kEnvironment = 0x2C, kHandleCount = 0x32, kHandlePointer = 0x34,
                   kCommandTail = 0x80;
constexpr uint16_t kEntries = 20, kStandardHandles = 5;
constexpr uint8_t kFree = 0xFF;
}  // namespace psp

// Where the resident part keeps its pieces (offsets in the prefix's segment;
// the resident part ends at 580h).
namespace resident {
constexpr uint16_t kCode = 0x100;         // the exchange and read-back code
constexpr uint16_t kParameters = 0x180;   // 100 bytes: method, medium, the XMS move block
constexpr uint16_t kXmsMove = 0x1C0;      //   inside the parameters: 16 bytes
constexpr uint16_t kDescriptor = 0x1E4;   // the descriptor of the next block to restore
constexpr uint16_t kStack = 0x200;        // 256 bytes
constexpr uint16_t kProgramName = 0x300;  // ASCIIZ
constexpr uint16_t kSwapName = 0x360;     // ASCIIZ
constexpr uint16_t kCommandTail = 0x3C0;  // length, up to 126 characters, CR
constexpr uint16_t kFcb1 = 0x440, kFcb2 = 0x468;
constexpr uint16_t kExecBlock = 0x490;
constexpr uint16_t kRedirectName = 0x4A0;  // ASCIIZ
constexpr uint16_t kEnd = kResidentParagraphs * 16;
}  // namespace resident
static_assert(resident::kRedirectName + 96 <= resident::kEnd);
static_assert(resident::kXmsMove + 16 <= resident::kParameters + 100);

constexpr uint8_t kResidentCode[] = "ZORBEX swap: exchange, read back, return\xCB";

Registers Regs(uint16_t ax) {
  Registers r;
  r.ax = ax;
  return r;
}

void Dos(Registers& r) { platform::Intr(kDosInt, r); }

void PokeAsciiz(uint16_t seg, uint16_t ofs, const ShortString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) platform::PokeByte(seg, uint16_t(ofs + i), text.Byte(i));
  platform::PokeByte(seg, uint16_t(ofs + text.size()), 0);
}

ShortString PeekAsciiz(uint16_t seg, uint16_t ofs) {
  ShortString text;
  for (uint16_t i = 0; i < 128; ++i) {
    uint8_t ch = platform::PeekByte(seg, uint16_t(ofs + i));
    if (!ch) break;
    text.push_back(char(ch));
  }
  return text;
}

void CopyMemory(FarPtr to, FarPtr from, uint32_t bytes) {
  std::memmove(platform::MemoryAt(to), platform::MemoryAt(from), bytes);
}

// The program's own blocks: its prefix, the size of its block, its environment.
struct Program {
  uint16_t prefix = 0, size = 0, environment = 0;
};

Program ThisProgram() {
  Program p;
  p.prefix = dos_calls::PrefixSegment();
  if (p.prefix) {
    p.size = dos_calls::ReadBlock(uint16_t(p.prefix - 1)).size;
    p.environment = platform::PeekWord(p.prefix, psp::kEnvironment);
  }
  return p;
}

// A further block of the image: the program owns it, and it is neither the
// main block nor (when it stays) the environment.
bool IsFurtherBlock(const MemoryBlock& b, const Program& p, bool keepEnvironment) {
  uint16_t data = uint16_t(b.segment + 1);
  return b.owner == p.prefix && data != p.prefix && !(keepEnvironment && data == p.environment);
}

// ---- the media ----

bool EmsPresent() {
  FarPtr handler = platform::GetIntVec(kEmsInt);
  for (uint16_t i = 0; i < 8; ++i)
    if (platform::PeekByte(handler.seg, uint16_t(kEmsNameOffset + i)) != uint8_t(kEmsName[i])) return false;
  return true;
}

Registers EmsCall(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
  Registers r = Regs(ax);
  r.bx = bx;
  r.dx = dx;
  platform::Intr(kEmsInt, r);
  return r;
}

bool ReserveEms(SwapState& s) {
  if (!EmsPresent()) return false;
  if (EmsCall(0x4000).ah() != 0) return false;
  Registers version = EmsCall(0x4600);
  if (version.ah() != 0 || version.al() < 0x30) return false;
  Registers frame = EmsCall(0x4100);
  if (frame.ah() != 0) return false;
  uint16_t pages = uint16_t((s.swapParagraphs + kEmsPageParagraphs - 1) / kEmsPageParagraphs);
  Registers handle = EmsCall(0x4300, pages);
  if (handle.ah() != 0) return false;
  s.pageFrame = frame.bx;
  s.handle = handle.dx;
  return true;
}

Registers XmsCall(uint8_t function, uint16_t dx = 0, uint16_t ds = 0, uint16_t si = 0) {
  Registers r = Regs(uint16_t(function << 8));
  r.dx = dx;
  r.ds = ds;
  r.si = si;
  platform::FarCall(Swap().xmsEntry, r);
  return r;
}

bool ReserveXms(SwapState& s) {
  Registers present = Regs(0x4300);
  platform::Intr(kMultiplexInt, present);
  if (present.al() != kXmsPresent) return false;
  Registers entry = Regs(0x4310);
  platform::Intr(kMultiplexInt, entry);
  s.xmsEntry = FarPtr{entry.es, entry.bx};
  uint16_t kb = uint16_t((s.swapParagraphs + kXmsKbParagraphs - 1) / kXmsKbParagraphs);
  Registers handle = XmsCall(0x09, kb);
  if (handle.ax != 1) return false;
  s.handle = handle.dx;
  return true;
}

// The swap file's handle while the file is closed (between writing and reading back).
constexpr uint16_t kNoHandle = 0xFFFF;

void CloseAndDelete(uint16_t handle, uint16_t nameSeg, uint16_t nameOfs) {
  if (handle != kNoHandle) {
    Registers close = Regs(0x3E00);
    close.bx = handle;
    Dos(close);
  }
  Registers erase = Regs(0x4100);
  erase.ds = nameSeg;
  erase.dx = nameOfs;
  Dos(erase);
}

bool Seek(uint16_t handle, uint32_t position) {
  Registers r = Regs(0x4200);
  r.bx = handle;
  r.cx = uint16_t(position >> 16);
  r.dx = uint16_t(position);
  Dos(r);
  return !r.carry();
}

bool IsRemote(uint16_t handle) {
  Registers r = Regs(0x440A);
  r.bx = handle;
  Dos(r);
  return !r.carry() && (r.dx & 0x8000);
}

// The file's name lies in the prefix's command-tail area while DOS works on
// it; what the area held is put back.
bool ReserveFile(SwapState& s, uint16_t flags, const ShortString& name, uint16_t prefix) {
  uint8_t kept[128];
  std::memcpy(kept, platform::MemoryAt(FarPtr{prefix, psp::kCommandTail}), sizeof kept);
  PokeAsciiz(prefix, psp::kCommandTail, name.substr(0, 80));
  bool ok = false;
  Registers create = Regs((flags & sf::kDosMadeName) ? 0x5A00 : 0x3C00);
  create.cx = (flags & sf::kHiddenFile) ? 0x02 : 0x00;
  create.ds = prefix;
  create.dx = psp::kCommandTail;
  Dos(create);
  if (!create.carry()) {
    uint16_t handle = create.ax;
    s.fileName = PeekAsciiz(prefix, psp::kCommandTail);
    bool preallocate = !(flags & sf::kNoPreallocate) && !((flags & sf::kNoPreallocateRemote) && IsRemote(handle));
    ok = true;
    if (preallocate) {
      // Extended to its full size before anything is written: a full disk
      // fails here, while the door can still say so, not half-way through.
      Registers write = Regs(0x4000);
      write.bx = handle;
      write.cx = 1;
      write.ds = prefix;
      write.dx = psp::kCommandTail;
      ok = Seek(handle, s.swapParagraphs * 16 - 1);
      if (ok) {
        Dos(write);
        ok = !write.carry() && write.ax == 1;
      }
      ok = ok && Seek(handle, 0);
    }
    if (ok) s.handle = handle;
    else CloseAndDelete(handle, prefix, psp::kCommandTail);
  }
  std::memcpy(platform::MemoryAt(FarPtr{prefix, psp::kCommandTail}), kept, sizeof kept);
  return ok;
}

// ---- the image on its medium ----

// Moves bytes between memory and the medium, from the image's start on.
struct ImageStream {
  SwapState& s;
  uint16_t prefix;
  uint32_t position = 0;

  bool MoveEms(FarPtr memory, uint32_t bytes, bool out) {
    while (bytes) {
      uint16_t page = uint16_t(position / kEmsPageBytes);
      uint32_t within = position % kEmsPageBytes;
      uint32_t piece = std::min(bytes, kEmsPageBytes - within);
      Registers map = EmsCall(0x4400, page, s.handle);
      if (map.ah() != 0) return false;
      FarPtr frame{s.pageFrame, uint16_t(within)};
      if (out) CopyMemory(frame, memory, piece);
      else CopyMemory(memory, frame, piece);
      Advance(memory, piece);
      bytes -= piece;
    }
    return true;
  }

  bool MoveXms(FarPtr memory, uint32_t bytes, bool out) {
    // length, source handle and offset, destination handle and offset;
    // handle 0 means conventional memory with a seg:ofs offset.
    uint16_t seg = prefix, ofs = resident::kXmsMove;
    uint32_t conventional = (uint32_t(memory.seg) << 16) | memory.ofs;
    platform::PokeLong(seg, ofs, bytes);
    platform::PokeWord(seg, uint16_t(ofs + 4), out ? 0 : s.handle);
    platform::PokeLong(seg, uint16_t(ofs + 6), out ? conventional : position);
    platform::PokeWord(seg, uint16_t(ofs + 10), out ? s.handle : 0);
    platform::PokeLong(seg, uint16_t(ofs + 12), out ? position : conventional);
    Registers r = XmsCall(0x0B, 0, seg, ofs);
    if (r.ax != 1) return false;
    position += bytes;
    return true;
  }

  bool MoveFile(FarPtr memory, uint32_t bytes, bool out) {
    while (bytes) {
      uint32_t piece = bytes < kFileLastPieceBytes ? bytes : kFilePieceBytes;
      Registers r = Regs(out ? 0x4000 : 0x3F00);
      r.bx = s.handle;
      r.cx = uint16_t(piece);
      r.ds = memory.seg;
      r.dx = memory.ofs;
      Dos(r);
      if (r.carry() || r.ax != piece) return false;
      Advance(memory, piece);
      bytes -= piece;
    }
    return true;
  }

  void Advance(FarPtr& memory, uint32_t bytes) {
    position += bytes;
    uint32_t linear = memory.Linear() + bytes;
    memory = FarPtr{uint16_t(linear >> 4), uint16_t(linear & 15)};
  }

  bool Move(FarPtr memory, uint32_t bytes, bool out) {
    switch (s.method) {
      case sm::kEms: return MoveEms(memory, bytes, out);
      case sm::kXms: return MoveXms(memory, bytes, out);
      default: return MoveFile(memory, bytes, out);
    }
  }
};


void ReleaseMedium(SwapState& s, uint16_t prefix) {
  switch (s.method) {
    case sm::kEms:
      EmsCall(0x4500, 0, s.handle);
      break;
    case sm::kXms:
      XmsCall(0x0A, s.handle);
      break;
    case sm::kFile:
      PokeAsciiz(prefix, resident::kSwapName, s.fileName);
      CloseAndDelete(s.handle, prefix, resident::kSwapName);
      s.handle = kNoHandle;
      break;
    default:
      break;
  }
  s.method = sm::kNone;
}

// The chain from DOS's first block, or from the program's own block when
// DOS gives nothing usable.
uint16_t ChainStart(const Program& p) {
  uint16_t first = dos_calls::FirstMemoryBlock();
  if (first == 0 || !dos_calls::ReadBlock(first).Valid()) first = uint16_t(p.prefix - 1);
  return first;
}

void WriteDescriptor(uint16_t prefix, const MemoryBlock& b, uint16_t following) {
  uint16_t ofs = resident::kDescriptor;
  platform::PokeWord(prefix, ofs, b.segment);
  platform::PokeWord(prefix, uint16_t(ofs + 2), b.size);
  platform::PokeWord(prefix, uint16_t(ofs + 4), 0);
  platform::PokeWord(prefix, uint16_t(ofs + 6), uint16_t(b.size + 1));
  platform::PokeWord(prefix, uint16_t(ofs + 8), following);
  for (uint16_t i = 10; i < SwapBlockDescriptor::kBytes; ++i) platform::PokeByte(prefix, uint16_t(ofs + i), 0);
}

SwapBlockDescriptor ReadDescriptor(uint16_t prefix) {
  uint16_t ofs = resident::kDescriptor;
  SwapBlockDescriptor d;
  d.segment = platform::PeekWord(prefix, ofs);
  d.size = platform::PeekWord(prefix, uint16_t(ofs + 2));
  d.offset = platform::PeekWord(prefix, uint16_t(ofs + 4));
  d.paragraphs = platform::PeekWord(prefix, uint16_t(ofs + 6));
  d.following = platform::PeekWord(prefix, uint16_t(ofs + 8));
  return d;
}

// Step 1: the image out. Returns 0 or the result code (the medium released).
uint16_t WriteImage(SwapState& s, const Program& p) {
  ImageStream out{s, p.prefix};
  bool ok = out.Move(FarPtr{uint16_t(p.prefix + kResidentParagraphs), 0},
                     uint32_t(p.size - kResidentParagraphs) * 16, true);
  uint16_t found = 0;
  for (uint16_t seg = s.firstBlock; ok && found < s.blockCount;) {
    MemoryBlock b = dos_calls::ReadBlock(seg);
    if (b.Valid() && IsFurtherBlock(b, p, s.keepEnvironment)) {
      ++found;
      WriteDescriptor(p.prefix, b, uint16_t(s.blockCount - found));
      ok = out.Move(FarPtr{p.prefix, resident::kDescriptor}, SwapBlockDescriptor::kBytes, true) &&
           out.Move(FarPtr{b.segment, 0}, uint32_t(b.size + 1) * 16, true);
      if (found == s.blockCount) break;
    }
    if (b.kind != dos_calls::kBlockMiddle) {
      ReleaseMedium(s, p.prefix);
      return exec_result::kChainDamaged;
    }
    seg = b.Next();
  }
  if (!ok) {
    ReleaseMedium(s, p.prefix);
    return exec_result::kImageWriteFailed;
  }
  if (s.method == sm::kFile) {
    Registers close = Regs(0x3E00);
    close.bx = s.handle;
    Dos(close);
    s.handle = kNoHandle;
    if (close.carry()) {
      PokeAsciiz(p.prefix, resident::kSwapName, s.fileName);
      Registers erase = Regs(0x4100);
      erase.ds = p.prefix;
      erase.dx = resident::kSwapName;
      Dos(erase);
      s.method = sm::kNone;
      return exec_result::kImageWriteFailed;
    }
  } else if (s.method == sm::kEms) {
    EmsCall(0x4400, 0xFFFF, s.handle);
  }
  return 0;
}

// DOS joins free neighbours when it walks the chain; the engine does the
// same before it looks for the room a block had.
void JoinFreeBlocks(uint16_t first) {
  for (uint16_t seg = first;;) {
    MemoryBlock b = dos_calls::ReadBlock(seg);
    if (!b.Valid()) return;
    while (b.owner == 0 && !b.Last()) {
      MemoryBlock next = dos_calls::ReadBlock(b.Next());
      if (!next.Valid() || next.owner != 0) break;
      b.size = uint16_t(b.size + next.size + 1);
      b.kind = next.kind;
      dos_calls::WriteBlock(b);
    }
    if (b.Last()) return;
    seg = b.Next();
  }
}

// Makes room for a block at its former segment: the free block that holds
// it is split before and after. False when the place is no longer free.
bool RecreateBlock(uint16_t first, const SwapBlockDescriptor& d) {
  JoinFreeBlocks(first);
  uint32_t end = uint32_t(d.segment) + d.size + 1;  // the paragraph after the block
  for (uint16_t seg = first;;) {
    MemoryBlock f = dos_calls::ReadBlock(seg);
    if (!f.Valid()) return false;
    uint32_t freeEnd = uint32_t(f.segment) + f.size + 1;
    if (f.owner == 0 && f.segment <= d.segment && end <= freeEnd) {
      uint8_t lastKind = f.kind;
      if (f.segment < d.segment) {
        f.size = uint16_t(d.segment - f.segment - 1);
        f.kind = dos_calls::kBlockMiddle;
        dos_calls::WriteBlock(f);
      }
      // The block's own control paragraph comes back with its contents.
      MemoryBlock b{d.segment, end == freeEnd ? lastKind : dos_calls::kBlockMiddle, 0xFFFF, d.size};
      dos_calls::WriteBlock(b);
      if (end < freeEnd)
        dos_calls::WriteBlock(MemoryBlock{uint16_t(end), lastKind, 0, uint16_t(freeEnd - end - 1)});
      return true;
    }
    if (f.Last() || f.Next() <= seg) return false;
    seg = f.Next();
  }
}

// Step 7 after the program block has its size again; false when the image
// cannot come back.
bool ReadImage(SwapState& s, const Program& p) {
  if (s.method == sm::kFile) {
    PokeAsciiz(p.prefix, resident::kSwapName, s.fileName);
    Registers open = Regs(0x3D00);
    open.ds = p.prefix;
    open.dx = resident::kSwapName;
    Dos(open);
    if (open.carry()) return false;
    s.handle = open.ax;
  }
  ImageStream in{s, p.prefix};
  if (!in.Move(FarPtr{uint16_t(p.prefix + kResidentParagraphs), 0},
               uint32_t(p.size - kResidentParagraphs) * 16, false))
    return false;
  for (uint16_t i = 0; i < s.blockCount; ++i) {
    if (!in.Move(FarPtr{p.prefix, resident::kDescriptor}, SwapBlockDescriptor::kBytes, false)) return false;
    SwapBlockDescriptor d = ReadDescriptor(p.prefix);
    if (d.paragraphs != d.size + 1 || !RecreateBlock(s.firstBlock, d)) return false;
    if (!in.Move(FarPtr{d.segment, 0}, uint32_t(d.paragraphs) * 16, false)) return false;
  }
  return true;
}

// The image is out and cannot come back: the door's code is gone, so nothing
// of it may run, its exit handlers included. The platform still gives the
// sysop's terminal back.
[[noreturn]] void ImageLost(SwapState& s, const Program& p) {
  int code = s.method == sm::kXms ? kImageLostXmsExitCode : kImageLostExitCode;
  ReleaseMedium(s, p.prefix);
  platform::Runtime().exitProc = nullptr;
  platform::Halt(code);
}

// The prefix's handle table as the door had it.
struct HandleTable {
  uint8_t entries[psp::kEntries] = {};
  uint16_t count = 0;
  FarPtr pointer;
};

HandleTable SaveHandles(uint16_t prefix) {
  HandleTable t;
  for (uint16_t i = 0; i < psp::kEntries; ++i) t.entries[i] = platform::PeekByte(prefix, uint16_t(psp::kHandleTable + i));
  t.count = platform::PeekWord(prefix, psp::kHandleCount);
  t.pointer = FarPtr{platform::PeekWord(prefix, uint16_t(psp::kHandlePointer + 2)),
                     platform::PeekWord(prefix, psp::kHandlePointer)};
  return t;
}

void RestoreHandles(uint16_t prefix, const HandleTable& t) {
  for (uint16_t i = 0; i < psp::kEntries; ++i) platform::PokeByte(prefix, uint16_t(psp::kHandleTable + i), t.entries[i]);
  platform::PokeWord(prefix, psp::kHandleCount, t.count);
  platform::PokeWord(prefix, psp::kHandlePointer, t.pointer.ofs);
  platform::PokeWord(prefix, uint16_t(psp::kHandlePointer + 2), t.pointer.seg);
}

// Only the five standard handles go to the child: the door's own files
// (the door file, the applications file) must not be open in it.
void PrepareHandles(uint16_t prefix, const HandleTable& t) {
  platform::PokeWord(prefix, psp::kHandleCount, psp::kEntries);
  FarPtr own{prefix, psp::kHandleTable};
  uint16_t version = dos_calls::Version();
  uint8_t major = uint8_t(version), minor = uint8_t(version >> 8);
  if ((major > 3 || (major == 3 && minor >= 33)) && !(t.pointer == own)) {
    for (uint16_t i = 0; i < psp::kStandardHandles; ++i)
      platform::PokeByte(prefix, uint16_t(psp::kHandleTable + i), *platform::MemoryAt(FarPtr{t.pointer.seg, uint16_t(t.pointer.ofs + i)}));
    platform::PokeWord(prefix, psp::kHandlePointer, own.ofs);
    platform::PokeWord(prefix, uint16_t(psp::kHandlePointer + 2), own.seg);
  }
  for (uint16_t i = psp::kStandardHandles; i < psp::kEntries; ++i)
    platform::PokeByte(prefix, uint16_t(psp::kHandleTable + i), psp::kFree);
}

// One redirected standard handle and the copy that keeps the original.
struct Redirected {
  uint16_t standard = 0, saved = 0;
};

void CloseHandle(uint16_t handle) {
  Registers close = Regs(0x3E00);
  close.bx = handle;
  Dos(close);
}

void UndoRedirections(const std::vector<Redirected>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    Registers force = Regs(0x4600);
    force.bx = it->saved;
    force.cx = it->standard;
    Dos(force);
    CloseHandle(it->saved);
  }
}

// Opens a redirection's file on its standard handle; 0 or the DOS error.
// Opens a redirection's file: input read-only; appended output at the end of
// the file, or a new file when there is none; other output a new file.
// Returns 0 with the handle, or the DOS error.
uint16_t OpenRedirection(uint16_t prefix, uint16_t standard, bool append, uint16_t& handle) {
  Registers open = Regs(standard == 0 ? 0x3D00 : append ? 0x3D02 : 0x3C00);
  open.ds = prefix;
  open.dx = resident::kRedirectName;
  Dos(open);
  if (append && !open.carry()) {
    Registers end = Regs(0x4202);
    end.bx = open.ax;
    Dos(end);
    if (!end.carry()) {
      handle = open.ax;
      return 0;
    }
    CloseHandle(open.ax);
  }
  if (append) {
    open = Regs(0x3C00);
    open.ds = prefix;
    open.dx = resident::kRedirectName;
    Dos(open);
  }
  if (open.carry()) return open.ax;
  handle = open.ax;
  return 0;
}

// Puts a redirection's file on its standard handle, the original kept in a
// copy; 0 or the DOS error.
uint16_t Redirect(uint16_t prefix, const ShortString& name, uint16_t standard, bool append,
                  std::vector<Redirected>& done) {
  PokeAsciiz(prefix, resident::kRedirectName, name);
  uint16_t file = 0;
  if (uint16_t error = OpenRedirection(prefix, standard, append, file)) return error;
  Registers dup = Regs(0x4500);
  dup.bx = standard;
  Dos(dup);
  if (dup.carry()) {
    CloseHandle(file);
    return dup.ax;
  }
  done.push_back({standard, dup.ax});
  Registers force = Regs(0x4600);
  force.bx = file;
  force.cx = standard;
  Dos(force);
  CloseHandle(file);
  return force.carry() ? force.ax : 0;
}

uint16_t ApplyRedirections(uint16_t prefix, const Redirections& r, std::vector<Redirected>& done) {
  struct One { const ShortString& name; uint16_t standard; bool append; };
  const One all[] = {{r.input, 0, false}, {r.output, 1, r.appendOutput}, {r.error, 2, r.appendError}};
  for (const One& one : all) {
    if (one.name.empty()) continue;
    if (uint16_t error = Redirect(prefix, one.name, one.standard, one.append, done)) {
      UndoRedirections(done);
      done.clear();
      return uint16_t(exec_result::kRedirection + (error & 0xFF));
    }
  }
  return 0;
}

// Step 4: tail, file control blocks, program name and the EXEC block.
void FillExecBlock(uint16_t prefix, const ShortString& program, const ShortString& tail, uint16_t environment) {
  std::memcpy(platform::MemoryAt(FarPtr{prefix, resident::kCode}), kResidentCode, sizeof kResidentCode);
  ShortString text = tail.substr(0, 126);
  platform::PokeByte(prefix, resident::kCommandTail, uint8_t(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) platform::PokeByte(prefix, uint16_t(resident::kCommandTail + 1 + i), text.Byte(i));
  platform::PokeByte(prefix, uint16_t(resident::kCommandTail + 1 + text.size()), '\r');
  uint16_t si = uint16_t(resident::kCommandTail + 1);
  for (uint16_t fcb : {resident::kFcb1, resident::kFcb2}) {
    Registers parse = Regs(0x2901);  // leading separators skipped
    parse.ds = prefix;
    parse.si = si;
    parse.es = prefix;
    parse.di = fcb;
    Dos(parse);
    si = parse.si;
  }
  PokeAsciiz(prefix, resident::kProgramName, program.substr(0, 80));
  uint16_t block = resident::kExecBlock;
  platform::PokeWord(prefix, block, environment);
  platform::PokeWord(prefix, uint16_t(block + 2), resident::kCommandTail);
  platform::PokeWord(prefix, uint16_t(block + 4), prefix);
  platform::PokeWord(prefix, uint16_t(block + 6), resident::kFcb1);
  platform::PokeWord(prefix, uint16_t(block + 8), prefix);
  platform::PokeWord(prefix, uint16_t(block + 10), resident::kFcb2);
  platform::PokeWord(prefix, uint16_t(block + 12), prefix);
}

// A divide error in the child's time must not reach the door's handler,
// which is swapped out: the vector points at a bare return meanwhile.
FarPtr BareReturn() {
  static FarPtr entry = platform::InstallHandler([](Registers&) {});
  return entry;
}

uint16_t BlockParagraphs(uint16_t segment) { return dos_calls::ReadBlock(uint16_t(segment - 1)).size; }

// Step 5: the program block down to the resident part and the environment
// copied above it; every other block of the program given back.
void GiveMemoryBack(SwapState& s, const Program& p, uint16_t& environment) {
  uint16_t envParagraphs = 0;
  if (environment) {
    envParagraphs = BlockParagraphs(environment);
    uint16_t copy = uint16_t(p.prefix + kResidentParagraphs);
    CopyMemory(FarPtr{copy, 0}, FarPtr{environment, 0}, uint32_t(envParagraphs) * 16);
    environment = copy;
  }
  uint16_t largest = 0;
  dos_calls::Resize(p.prefix, uint16_t(kResidentParagraphs + envParagraphs), largest);
  for (uint16_t seg = s.firstBlock;;) {
    MemoryBlock b = dos_calls::ReadBlock(seg);
    if (!b.Valid()) break;
    if (IsFurtherBlock(b, p, s.keepEnvironment)) dos_calls::Free(uint16_t(b.segment + 1));
    if (b.Last()) break;
    seg = b.Next();
  }
}

}  // namespace

SwapState& Swap() {
  static SwapState state;
  return state;
}

void ResetSwap() {
  uint16_t engine = Swap().engineCodeParagraphs;
  Swap() = SwapState{};
  Swap().engineCodeParagraphs = engine;
}

int16_t PrepareSwap(uint16_t flags, ShortString& swapName) {
  SwapState& s = Swap();
  Program p = ThisProgram();
  s.method = sm::kNone;
  if (!p.prefix) return sm::kNoMedium;
  // The engine's code starts right above the prefix's 16 paragraphs.
  if (16u + s.engineCodeParagraphs <= kResidentParagraphs) return sm::kLayoutError;

  s.keepEnvironment = (flags & sf::kKeepEnvironment) != 0;
  s.firstBlock = ChainStart(p);
  s.blockCount = 0;
  s.swapParagraphs = uint32_t(p.size - kResidentParagraphs);
  // To the last block; a damaged mark on the way is the writer's to find.
  for (uint16_t seg = s.firstBlock;;) {
    MemoryBlock b = dos_calls::ReadBlock(seg);
    if (IsFurtherBlock(b, p, s.keepEnvironment)) {
      ++s.blockCount;
      s.swapParagraphs += uint32_t(b.size) + 2;
    }
    if (b.Last() || b.Next() <= seg) break;
    seg = b.Next();
  }

  bool xmsFirst = flags & sf::kXmsFirst;
  const int16_t order[] = {xmsFirst ? sm::kXms : sm::kEms, xmsFirst ? sm::kEms : sm::kXms};
  for (int16_t method : order) {
    bool ok = method == sm::kEms ? (flags & sf::kEms) && ReserveEms(s) : (flags & sf::kXms) && ReserveXms(s);
    if (ok) return s.method = method;
  }
  if ((flags & sf::kFile) && ReserveFile(s, flags, swapName, p.prefix)) {
    swapName = s.fileName;
    return s.method = sm::kFile;
  }
  return sm::kNoMedium;
}

uint16_t SwapAndExec(int16_t method, const ShortString& program, const ShortString& tail,
                     uint16_t environment, const Redirections& redirections) {
  SwapState& s = Swap();
  s.childRan = false;
  if (method != sm::kEndAfterChild && method != sm::kNone && method != sm::kEms && method != sm::kXms &&
      method != sm::kFile)
    return exec_result::kBadSwapMethod;
  bool swapping = method > 0;
  if (swapping && method != s.method) return exec_result::kBadSwapMethod;
  Program p = ThisProgram();
  if (!p.prefix) return uint16_t(exec_result::kExecFailed + 8);
  std::memcpy(s.savedResident.data(), platform::MemoryAt(FarPtr{p.prefix, kSavedFrom}), kSavedBytes);
  auto restoreResident = [&] {
    std::memcpy(platform::MemoryAt(FarPtr{p.prefix, kSavedFrom}), s.savedResident.data(), kSavedBytes);
  };

  if (swapping)
    if (uint16_t error = WriteImage(s, p)) {
      restoreResident();
      return error;
    }

  HandleTable handles = SaveHandles(p.prefix);
  FarPtr divide = platform::GetIntVec(kDivideVector);
  // A SIGTERM or a hang-up while the child runs ends the door from inside
  // EXEC, through its exit chain: the door's files and vectors must be its own
  // again for that, and the medium given back so no swap file stays behind.
  struct Unwinding {
    std::function<void()> undo;
    ~Unwinding() {
      if (undo) undo();
    }
  } unwinding{[&] {
    RestoreHandles(p.prefix, handles);
    platform::SetIntVec(kDivideVector, divide);
    ReleaseMedium(s, p.prefix);
  }};
  PrepareHandles(p.prefix, handles);
  std::vector<Redirected> redirected;
  if (uint16_t error = ApplyRedirections(p.prefix, redirections, redirected)) {
    unwinding.undo = nullptr;
    RestoreHandles(p.prefix, handles);
    if (swapping) ReleaseMedium(s, p.prefix);
    restoreResident();
    return error;
  }
  uint16_t childEnvironment = environment;
  if (swapping) GiveMemoryBack(s, p, childEnvironment);
  FillExecBlock(p.prefix, program, tail, childEnvironment);
  platform::SetIntVec(kDivideVector, BareReturn());

  Registers exec = Regs(0x4B00);
  exec.ds = p.prefix;
  exec.dx = resident::kProgramName;
  exec.es = p.prefix;
  exec.bx = resident::kExecBlock;
  Dos(exec);
  uint16_t execError = exec.carry() ? exec.ax : 0;
  s.childRan = execError == 0;
  UndoRedirections(redirected);

  uint16_t result = 0;
  if (!execError) {
    Registers code = Regs(0x4D00);
    Dos(code);
    result = code.ax;
  }
  unwinding.undo = nullptr;
  if (method == sm::kEndAfterChild) {
    platform::Runtime().exitProc = nullptr;
    platform::Halt(execError ? kImageLostExitCode : (result & 0xFF));
  }
  if (swapping) {
    uint16_t largest = 0;
    if (dos_calls::Resize(p.prefix, p.size, largest) != 0 || !ReadImage(s, p)) ImageLost(s, p);
    ReleaseMedium(s, p.prefix);
  }
  RestoreHandles(p.prefix, handles);
  platform::SetIntVec(kDivideVector, divide);
  restoreResident();
  return execError ? uint16_t(exec_result::kExecFailed + (execError & 0xFF)) : result;
}

}  // namespace kit

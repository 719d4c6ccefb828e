/*
 * Answers int 21h for the virtual PC. DosServices picks a case by AH, copies names and data
 * between the program's memory and host buffers, and lets the file, path and search modules do the
 * work. Fail, Succeed and Finish then turn their error codes into AX and the carry flag. A
 * function without a case goes to the table that RegisterDosFunction fills, and fails as invalid
 * if it is not there either. StartDos resets this state and puts the dispatcher on the interrupt
 * vector.
 */
#include "platform/dos/dos.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/bios/clock.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos_exec.h"
#include "platform/dos/dos_fcb.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_search.h"
#include "platform/dos/dos_vectors.h"

namespace platform::dos {
namespace {

// Where the disk transfer area lies until the program sets its own: the DOS
// communication area, which nothing else of the machine uses.
constexpr FarPtr kDefaultDta{0x0050, 0x0080};

// Kept between calls. ResetDos restores only dta, so registered handlers survive a reset and need
// not be registered again.
struct Dispatcher {
  std::map<uint8_t, InterruptHandler> extraFunctions;
  FarPtr dta = kDefaultDta;
};

// Built on first use, so a module can register a function during its own start-up whatever the
// order of initialisation.
Dispatcher& Dispatch() {
  static Dispatcher state;
  return state;
}

}  // namespace

void ResetDos() {
  ResetMemoryBlocks();
  ResetFiles();
  ResetSearch();
  Dispatch().dta = kDefaultDta;
  ResetDrives();
}

// A second registration for the same AH replaces the first. An AH that has a case in DosServices
// never reaches the table, so registering one has no effect.
void RegisterDosFunction(uint8_t function, InterruptHandler handler) {
  Dispatch().extraFunctions[function] = std::move(handler);
}

namespace {

// Real-mode addresses wrap within the segment and at 1 MiB.
uint8_t* At(uint16_t seg, uint16_t ofs) { return MemoryAt((uint32_t(seg) * 16 + ofs) & (kMemorySize - 1)); }

// Reads up to the zero byte or ShortString::kMax characters; a longer string is cut without an
// error. The offset wraps within the segment.
ShortString AsciizAt(uint16_t seg, uint16_t ofs) {
  ShortString name;
  for (uint16_t i = 0; i < ShortString::kMax; ++i) {
    uint8_t ch = *At(seg, uint16_t(ofs + i));
    if (ch == 0) break;
    name.push_back(char(ch));
  }
  return name;
}

// The disk transfer area after a search: the state always (so a failed first
// search makes the next fail too), the entry when there is one.
void WriteDta(FarPtr dta, const SearchRec& rec, bool withState) {
  // Starts from the bytes already in memory, so whatever is not filled in below goes back
  // unchanged. Copied byte by byte because an area near the end of a segment continues at offset
  // 0.
  uint8_t area[43] = {};
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = *At(dta.seg, uint16_t(dta.ofs + i));
  if (withState) std::memcpy(area, rec.Fill, sizeof rec.Fill);
  if (!rec.Name.empty()) {
    area[21] = rec.Attr;
    area[22] = uint8_t(rec.Time);
    area[23] = uint8_t(rec.Time >> 8);
    area[24] = uint8_t(rec.Date);
    area[25] = uint8_t(rec.Date >> 8);
    // Low byte first: a size of 12345h is stored as 45 23 01 00.
    for (int i = 0; i < 4; ++i) area[26 + i] = uint8_t(rec.Size >> (8 * i));
    std::memset(area + 30, 0, 13);
    // At most 12 of the 13 cleared bytes are used, so the name always ends in a zero.
    std::memcpy(area + 30, rec.Name.data(), std::min<std::size_t>(rec.Name.size(), 12));
  }
  for (std::size_t i = 0; i < sizeof area; ++i) *At(dta.seg, uint16_t(dta.ofs + i)) = area[i];
}

void Fail(Registers& r, uint16_t error) {
  r.ax = error;
  r.set_carry(true);
}

void Succeed(Registers& r, uint16_t ax) {
  r.ax = ax;
  r.set_carry(false);
}

// An error of 0 means success. Callers with no result to give pass r.ax, which leaves AX as the
// program set it.
void Finish(Registers& r, uint16_t error, uint16_t ax) {
  if (error) Fail(r, error);
  else Succeed(r, ax);
}

// Functions that cannot fail, such as 19h or 2Ah, return without touching the carry flag; the
// others go through Fail, Succeed or Finish.
void DosServices(Registers& r) {
  uint8_t function = r.ah();
  switch (function) {
    case 0x0E:  // select drive
      r.set_al(SetCurrentDrive(r.dl()));
      return;
    case 0x19:  // current drive
      r.set_al(GetCurrentDrive());
      return;
    case 0x1A:  // set the disk transfer area
      Dispatch().dta = FarPtr{r.ds, r.dx};
      return;
    case 0x2F:  // get the disk transfer area
      r.es = Dispatch().dta.seg;
      r.bx = Dispatch().dta.ofs;
      return;
    case 0x3B:
      Finish(r, ChangeDirectory(AsciizAt(r.ds, r.dx)), r.ax);
      return;
    case 0x45: {
      uint16_t copy = 0;
      uint16_t error = Duplicate(r.bx, copy);
      Finish(r, error, copy);
      return;
    }
    case 0x46:
      Finish(r, ForceDuplicate(r.bx, r.cx), r.ax);
      return;
    case 0x29: {  // parse a file name into an FCB
      uint16_t ofs = r.si;
      r.set_al(ParseFileName(r.ds, ofs, r.es, r.di, r.al()));
      r.si = ofs;
      return;
    }
    case 0x44: {  // IOCTL: device information, drive remote, handle remote
      uint16_t info = 0;
      if (r.al() == 0x09) {  // BL drive (0 = current): DX bit 12 on a network drive
        // BL counts from 1 and the drive functions from 0: BL = 3 is drive 2, C:.
        int drive = r.bl() == 0 ? CurrentDrive() : r.bl() - 1;
        if (DriveRoot(drive).empty()) return Fail(r, kErrInvalidDrive);
        r.dx = DriveIsRemote(drive) ? 0x1000 : 0x0000;
        return Succeed(r, r.ax);
      }
      if (r.al() != 0x00 && r.al() != 0x0A) return Fail(r, kErrInvalidFunction);
      // Subfunctions 00h and 0Ah share this one information word. DX changes only on success.
      uint16_t error = DeviceInformation(r.bx, info);
      if (!error) r.dx = info;
      Finish(r, error, r.ax);
      return;
    }
    case 0x5A:  // create a file with a unique name
    case 0x5B: {  // create a new file
      uint16_t handle = 0;
      ShortString path = AsciizAt(r.ds, r.dx);
      ShortString made;
      uint16_t error = function == 0x5B ? CreateNew(path, r.cx, handle) : CreateUnique(path, r.cx, handle, made);
      if (!error && function == 0x5A) {
        // Written in place: the caller's buffer has room for the name DOS appends.
        for (std::size_t i = 0; i < made.size(); ++i) *At(r.ds, uint16_t(r.dx + i)) = made.Byte(i);
        *At(r.ds, uint16_t(r.dx + made.size())) = 0;
      }
      Finish(r, error, handle);
      return;
    }
    case 0x47: {
      ShortString path;
      uint16_t error = GetCurrentDirectory(r.dl(), path);
      if (!error) {
        // 63 characters at most, which leaves the 64th byte for the zero.
        std::size_t length = std::min<std::size_t>(path.size(), 63);  // DOS's 64-byte buffer
        for (std::size_t i = 0; i < length; ++i) *At(r.ds, uint16_t(r.si + i)) = path.Byte(i);
        *At(r.ds, uint16_t(r.si + length)) = 0;
      }
      Finish(r, error, 0x0100);
      return;
    }
    case 0x4E:
    case 0x4F: {
      SearchRec rec;
      FarPtr dta = Dispatch().dta;
      // The search state lives in the program's transfer area, not in the dispatcher: it is read
      // before the search and written back after it. A program can thus keep two searches going by
      // switching areas with 1Ah.
      std::memcpy(rec.Fill, At(dta.seg, dta.ofs), sizeof rec.Fill);
      uint16_t error = function == 0x4E ? FindFirst(AsciizAt(r.ds, r.dx), r.cx, rec) : FindNext(rec);
      WriteDta(dta, rec, function == 0x4E || !error);
      Finish(r, error, 0);
      return;
    }
    case 0x2A: {  // get date
      DateTime now = ClockNow();
      r.cx = uint16_t(now.year);
      r.set_dh(uint8_t(now.month));
      r.set_dl(uint8_t(now.day));
      r.set_al(uint8_t(now.dayOfWeek));
      return;
    }
    case 0x2C: {  // get time
      // One reading supplies all four fields; separate readings could mix 12:59 with the seconds
      // of 13:00.
      DateTime now = ClockNow();
      r.set_ch(uint8_t(now.hour));
      r.set_cl(uint8_t(now.minute));
      r.set_dh(uint8_t(now.second));
      r.set_dl(uint8_t(now.hundredths));
      return;
    }
    case 0x30:  // DOS version 5.0
      // AL holds the major version, 5, and AH the minor, 0.
      r.ax = 0x0005;
      r.bx = 0;
      r.cx = 0;
      return;
    case 0x3C: {
      uint16_t handle = 0;
      uint16_t error = Create(AsciizAt(r.ds, r.dx), r.cx, handle);
      Finish(r, error, handle);
      return;
    }
    case 0x3D: {
      uint16_t handle = 0;
      uint16_t error = Open(AsciizAt(r.ds, r.dx), r.al(), handle);
      Finish(r, error, handle);
      return;
    }
    case 0x3E:
      Finish(r, Close(r.bx), r.ax);
      return;
    case 0x3F: {
      // Read fills a host buffer first, since the program's may wrap: with DX = FFF0h and 32
      // bytes, the last 16 land at offset 0. Only the bytes counted in done are copied.
      std::string buffer(r.cx, '\0');
      uint16_t done = 0;
      uint16_t error = Read(r.bx, buffer.data(), r.cx, done);
      for (uint16_t i = 0; i < done; ++i) *At(r.ds, uint16_t(r.dx + i)) = uint8_t(buffer[i]);
      Finish(r, error, done);
      return;
    }
    case 0x40: {
      std::string buffer(r.cx, '\0');
      for (uint16_t i = 0; i < r.cx; ++i) buffer[i] = char(*At(r.ds, uint16_t(r.dx + i)));
      uint16_t done = 0;
      // AX gets the count from done, so a short write shows as AX below CX with carry clear.
      uint16_t error = Write(r.bx, buffer.data(), r.cx, done);
      Finish(r, error, done);
      return;
    }
    case 0x41:
      Finish(r, Delete(AsciizAt(r.ds, r.dx)), r.ax);
      return;
    case 0x42: {
      uint32_t position = 0;
      // CX:DX is one signed number: FFFFh:FFF0h is -16. The new position returns in DX:AX, so
      // 12345h gives DX = 1 and AX = 2345h.
      int32_t offset = int32_t((uint32_t(r.cx) << 16) | r.dx);
      uint16_t error = Seek(r.bx, r.al(), offset, position);
      if (!error) r.dx = uint16_t(position >> 16);
      Finish(r, error, uint16_t(position));
      return;
    }
    case 0x43: {
      if (r.al() != 0) {  // setting attributes is not offered
        Fail(r, kErrAccessDenied);
        return;
      }
      uint16_t attributes = 0;
      uint16_t error = GetAttributes(AsciizAt(r.ds, r.dx), attributes);
      if (!error) r.cx = attributes;
      Finish(r, error, r.ax);
      return;
    }
    default:
      break;
  }
  auto& extra = Dispatch().extraFunctions;
  if (auto it = extra.find(function); it != extra.end()) {
    // The handler sets AX and carry itself; nothing is added after it.
    it->second(r);
    return;
  }
  Fail(r, kErrInvalidFunction);
}

}  // namespace
}  // namespace platform::dos

namespace platform {

// The int 21h vector is set after InstallDosVectors, so this handler is the one that stays. The
// reset comes before StartMemoryBlocks and StartExec, so it cannot undo what they set up.
void StartDos() {
  dos::InstallDosVectors();
  dos::ResetDos();
  SetIntVec(0x21, InstallHandler(dos::DosServices));
  dos::StartMemoryBlocks();
  dos::StartExec();
}

}  // namespace platform

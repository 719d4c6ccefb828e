// The swap engine: runs a child program with almost all of the door's memory
// given back to DOS. The door's image goes to EMS, XMS or a swap file; only
// the first 88 paragraphs of the program block (the resident part) stay.
// After the child the image comes back to the same addresses and the call
// returns as if the door had never left.
//
// On this PC the door's code and data live in host memory; its blocks in the
// virtual PC's memory (the program block from its prefix on, the environment,
// the blocks it allocated) stand for them, and the engine moves those byte
// for byte. The engine's own code is taken to lie at the start of the door's
// image, right above the prefix, `engineCodeParagraphs` long: the resident
// part must not cover it, or the engine would overwrite itself (0x0102).
//
// The swap image: the program block from its paragraph 88 to its end; then,
// for each further block, a 16-byte SwapBlockDescriptor and the block with
// its memory-control paragraph.
#pragma once

#include <array>
#include <cstdint>

#include "platform/cpu/memory.h"
#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// The option word of ExecSwapped.
namespace swap_flags {
constexpr uint16_t kEms = 0x0001;               // EMS may hold the image
constexpr uint16_t kXms = 0x0002;               // XMS may hold the image
constexpr uint16_t kFile = 0x0004;              // a swap file may hold the image
constexpr uint16_t kXmsFirst = 0x0010;          // try XMS before EMS
constexpr uint16_t kHiddenFile = 0x0040;        // the swap file gets the hidden attribute
constexpr uint16_t kDosMadeName = 0x0080;       // DOS makes up the file's name (5Ah)
constexpr uint16_t kNoPreallocate = 0x0100;     // never extend the file before writing
constexpr uint16_t kNoPreallocateRemote = 0x0200;  // not on a network drive
constexpr uint16_t kKeepEnvironment = 0x4000;   // the program's environment stays in memory
constexpr uint16_t kMediaMask = kEms | kXms | kFile;
}  // namespace swap_flags

// Result codes of ExecSwapped besides the child's exit word.
namespace exec_result {
constexpr uint16_t kNoSwapMedium = 0x0101;
constexpr uint16_t kEngineInResident = 0x0102;
constexpr uint16_t kProgramNotFound = 0x0200;  // + ResolvePath's error number
constexpr uint16_t kNoCommandProcessor = 0x0207;
constexpr uint16_t kExecFailed = 0x0300;       // + the DOS error
constexpr uint16_t kNoEnvironmentMemory = 0x0400;
constexpr uint16_t kBadSwapMethod = 0x0500;
constexpr uint16_t kChainDamaged = 0x0501;
constexpr uint16_t kImageWriteFailed = 0x0502;
constexpr uint16_t kRedirection = 0x0600;      // + the DOS error, 0 when malformed
}  // namespace exec_result

// Up to three redirections of a command line.
struct Redirections {
  ShortString input, output, error;
  bool appendOutput = false, appendError = false;
  bool Any() const { return !input.empty() || !output.empty() || !error.empty(); }
};

namespace swap_method {
constexpr int16_t kLayoutError = -2;    // PrepareSwap: the engine lies in the resident part
constexpr int16_t kNoMedium = -1;       // PrepareSwap: nothing could be reserved
constexpr int16_t kEndAfterChild = -1;  // SwapAndExec: end the program with the child's code
constexpr int16_t kNone = 0;            // run the child beside the door
constexpr int16_t kEms = 1, kXms = 2, kFile = 4;
}  // namespace swap_method

constexpr uint16_t kResidentParagraphs = 88;   // the prefix and 1152 bytes above it
constexpr uint16_t kSavedFrom = 92;            // the bytes of the resident part kept aside
constexpr uint16_t kSavedBytes = kResidentParagraphs * 16 - kSavedFrom;  // 1316

// The exit codes of a failed return, when the door's code is gone.
constexpr int kImageLostExitCode = 255;
constexpr int kImageLostXmsExitCode = 0;

struct SwapBlockDescriptor {
  uint16_t segment = 0;     // of the block's memory-control paragraph
  uint16_t size = 0;        // paragraphs of the block
  uint16_t offset = 0;      // of the data in that segment: always 0
  uint16_t paragraphs = 0;  // in the image: size + 1
  uint16_t following = 0;   // blocks still following this one
  static constexpr uint16_t kBytes = 16;
};

// Reserves a medium as flags allow; returns the method (1, 2, 4), -1 or -2.
// swapName: the file's name, or its directory with swap_flags::kDosMadeName.
int16_t PrepareSwap(uint16_t flags, ShortString& swapName);

// Runs program with the tail, the environment block (0: the door's) and the
// redirections; returns the child's exit word or one of exec_result's codes.
uint16_t SwapAndExec(int16_t method, const ShortString& program, const ShortString& tail,
                     uint16_t environment, const Redirections& redirections);

// The engine's state: the medium reserved by PrepareSwap and what the image holds.
struct SwapState {
  int16_t method = swap_method::kNone;
  uint16_t handle = 0;                 // EMS handle, XMS handle or DOS file handle
  uint16_t pageFrame = 0;              // EMS
  platform::FarPtr xmsEntry;           // XMS
  ShortString fileName;                // the swap file's full name
  uint16_t blockCount = 0;             // further blocks in the image
  bool keepEnvironment = false;        // the program's environment is not one of them
  uint16_t firstBlock = 0;             // where the walk for them starts
  uint32_t swapParagraphs = 0;
  bool childRan = false;               // the last SwapAndExec started its child
  uint16_t engineCodeParagraphs = 160;  // the engine's code above the prefix
  std::array<uint8_t, kSavedBytes> savedResident{};
};
SwapState& Swap();
void ResetSwap();  // tests

}  // namespace kit

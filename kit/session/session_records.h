// The binary records of PC-Express's files, as byte arrays of their exact size
// with little-endian accessors per field. Bytes no accessor names are carried
// through unchanged: a record is always written back whole.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// A fixed-size little-endian record image.
template <std::size_t N>
struct RecordImage {
  static constexpr std::size_t kSize = N;
  std::array<uint8_t, N> bytes{};

  uint8_t U8(std::size_t at) const { return bytes[at]; }
  void SetU8(std::size_t at, uint8_t v) { bytes[at] = v; }
  uint16_t U16(std::size_t at) const { return uint16_t(bytes[at] | (bytes[at + 1] << 8)); }
  void SetU16(std::size_t at, uint16_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  int16_t S16(std::size_t at) const { return int16_t(U16(at)); }
  void SetS16(std::size_t at, int16_t v) { SetU16(at, uint16_t(v)); }
  int32_t S32(std::size_t at) const {
    return int32_t(uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8) | (uint32_t(bytes[at + 2]) << 16) |
                   (uint32_t(bytes[at + 3]) << 24));
  }
  void SetS32(std::size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(uint32_t(v) >> (8 * i));
  }
  // A counted string stored in place: the length byte as stored (never past the record).
  ShortString Str(std::size_t at) const {
    std::size_t len = bytes[at];
    if (at + 1 + len > N) len = N - at - 1;
    return ShortString(std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 1), len));
  }
  // Stores at most size - 1 characters in a field of `size` bytes.
  void SetStr(std::size_t at, std::size_t size, const ShortString& s) {
    std::size_t len = s.size() < size - 1 ? s.size() : size - 1;
    bytes[at] = uint8_t(len);
    std::memcpy(bytes.data() + at + 1, s.data(), len);
  }
};

}  // namespace kit

namespace kit {

// The one record of PCEDOOR.DA<n>: the caller's user record and the call's data.
struct PceDoorRecord : RecordImage<1704> {};
// The one record of EXPRESS.CF<n>: the BBS's set-up.
struct PceConfigRecord : RecordImage<15211> {};
// One record of CONFER.CFG.
struct ConferRecord : RecordImage<718> {};
// The first record of BBS.DAT.
struct BbsStatsRecord : RecordImage<139> {};

}  // namespace kit

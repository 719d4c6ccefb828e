// The binary records of PC-Express's files, as byte arrays of their exact size
// with little-endian accessors per field. Bytes no accessor names are carried
// through unchanged: a record is always written back whole.
//
// Every field the kit knows is one row of a table (name, offset, size, type).
// The named accessors below and the sysops' file tool (tools/pcefile) both
// take their offsets from these tables, so the two can never disagree.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// How a field's bytes are read.
enum class FieldType : uint8_t {
  kText,  // counted string stored in place: a length byte, then the characters
  kFlag,  // byte, 0 off, anything else on
  kU8,
  kU16,
  kS16,
  kS32,
};

// One field of a record. A field with count > 1 is a table of `count` entries
// `size` bytes apart, numbered from `firstIndex`.
struct FieldDef {
  std::string_view name;
  uint16_t offset;
  uint16_t size;  // bytes; a text holds at most size - 1 characters
  FieldType type;
  uint8_t count = 1;
  uint8_t firstIndex = 0;
};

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

  // Field access through a table row; `index` picks an entry of a table field.
  std::size_t At(const FieldDef& f, int index = -1) const {
    int entry = index < 0 ? 0 : index - f.firstIndex;
    return std::size_t(f.offset) + std::size_t(entry) * f.size;
  }
  // The value of a numeric field (flags and bytes as 0..255, u16 as 0..65535).
  int64_t Number(const FieldDef& f, int index = -1) const {
    std::size_t at = At(f, index);
    switch (f.type) {
      case FieldType::kFlag:
      case FieldType::kU8: return U8(at);
      case FieldType::kU16: return U16(at);
      case FieldType::kS16: return S16(at);
      case FieldType::kS32: return S32(at);
      case FieldType::kText: break;
    }
    return 0;
  }
  void SetNumber(const FieldDef& f, int64_t v, int index = -1) {
    std::size_t at = At(f, index);
    switch (f.type) {
      case FieldType::kFlag:
      case FieldType::kU8: SetU8(at, uint8_t(v)); break;
      case FieldType::kU16: SetU16(at, uint16_t(v)); break;
      case FieldType::kS16: SetS16(at, int16_t(v)); break;
      case FieldType::kS32: SetS32(at, int32_t(v)); break;
      case FieldType::kText: break;
    }
  }
  ShortString Text(const FieldDef& f, int index = -1) const { return Str(At(f, index)); }
  void SetText(const FieldDef& f, const ShortString& s, int index = -1) { SetStr(At(f, index), f.size, s); }
};

// The fields of PCEDOOR.DA<n>. Location and Comment have no size of their own
// in the BBS's layout (the kit takes the length byte as stored); their sizes
// here are the room up to the next known field, which bounds what the tool
// writes.
inline constexpr FieldDef kDoorFields[] = {
    // name                  offset size  type
    {"UserName",                0,   31, FieldType::kText},
    {"Location",               31,   47, FieldType::kText},
    {"PhoneNumber",            78,   16, FieldType::kText},
    {"LastTime",               94,    9, FieldType::kText},
    {"LastDate",              103,    9, FieldType::kText},
    {"FirstDate",             112,    9, FieldType::kText},
    {"BirthDate",             121,    9, FieldType::kText},
    {"MsgsPosted",           1139,    2, FieldType::kU16},
    {"MsgsReceived",         1141,    2, FieldType::kU16},
    {"SecurityLevel",        1143,    2, FieldType::kU16},
    {"LastConference",       1145,    2, FieldType::kU16},
    {"Calls",                1147,    2, FieldType::kU16},
    {"Uploads",              1149,    2, FieldType::kU16},
    {"Downloads",            1151,    2, FieldType::kU16},
    {"Ratio",                1153,    2, FieldType::kU16},
    {"RatioType",            1155,    2, FieldType::kU16},
    {"PageLength",           1157,    2, FieldType::kU16},
    {"ComputerType",         1159,    2, FieldType::kU16},
    {"TimePerDay",           1161,    2, FieldType::kU16},
    {"DownloadBytesPerDay",  1165,    4, FieldType::kS32},
    {"UploadBytes",          1173,    4, FieldType::kS32},
    {"DownloadBytes",        1177,    4, FieldType::kS32},
    {"KillFlag",             1184,    1, FieldType::kFlag},
    {"VipFlag",              1193,    1, FieldType::kFlag},
    {"Comment",              1205,   46, FieldType::kText},
    {"UploadBytesWeek",      1251,    4, FieldType::kS32},
    {"DownloadBytesWeek",    1255,    4, FieldType::kS32},
    {"TopUploadCps",         1260,    2, FieldType::kU16},
    {"TopDownloadCps",       1262,    2, FieldType::kU16},
    {"ByteCredit",           1264,    4, FieldType::kS32},
    {"FileCredit",           1268,    2, FieldType::kS16},
    {"UploadBytesMonth",     1272,    4, FieldType::kS32},
    {"DownloadBytesMonth",   1276,    4, FieldType::kS32},
    {"ChatFlag",             1285,    1, FieldType::kFlag},
    {"ComPort",              1306,    1, FieldType::kU8},
    {"BaudRate",             1307,    4, FieldType::kS32},
    {"LockRate",             1311,    4, FieldType::kS32},
    {"Conference",           1315,    1, FieldType::kU8},
    {"NodeNr",               1316,    1, FieldType::kU8},
    {"TimeLeft",             1317,    2, FieldType::kS16},
    {"AnsiFlag",             1319,    1, FieldType::kFlag},
    {"LocalFlag",            1383,    1, FieldType::kFlag},
    {"CommDriver",           1384,    1, FieldType::kU8},
};

// The fields of EXPRESS.CF<n>. SysopName, TextDir and BoardLocation have no
// size of their own either; 256 bytes (or the room to the next known field)
// bound what the tool writes.
inline constexpr FieldDef kConfigFields[] = {
    // name                  offset size  type               count first
    {"BoardName",             501,   31, FieldType::kText},
    {"SysopName",             532,  256, FieldType::kText},
    {"ComputerTypeNames",    1232,   16, FieldType::kText,     35,   0},
    {"TextDir",              1798,  122, FieldType::kText},
    {"CodeColors",           1920,   11, FieldType::kText,      4,   1},
    {"SysopChatColor",       3662,   11, FieldType::kText},
    {"UserChatColor",        3673,   11, FieldType::kText},
    {"PortIrq",              5053,    1, FieldType::kU8},
    {"PortBase",             5054,    2, FieldType::kU16},
    {"BoardLocation",        5271,  256, FieldType::kText},
};

inline constexpr FieldDef kConferFields[] = {
    {"ConferName",              0,   17, FieldType::kText},
};

inline constexpr FieldDef kBbsStatsFields[] = {
    {"TotalCalls",              0,    4, FieldType::kS32},
    {"CallsToday",             17,    2, FieldType::kU16},
};

// The row of a field by name; a wrong name does not build.
consteval const FieldDef& FindField(std::span<const FieldDef> table, std::string_view name) {
  for (const FieldDef& f : table)
    if (f.name == name) return f;
  throw "no such field";
}
// Run-time lookup (the tool): null when the table has no such name.
const FieldDef* LookupField(std::span<const FieldDef> table, std::string_view name);

#define KIT_TEXT_FIELD(table, Name)                                                  \
  ShortString Name() const { return Text(FindField(table, #Name)); }                \
  void Set##Name(const ShortString& v) { SetText(FindField(table, #Name), v); }
#define KIT_NUMBER_FIELD(table, Name, Type)                                          \
  Type Name() const { return Type(Number(FindField(table, #Name))); }               \
  void Set##Name(Type v) { SetNumber(FindField(table, #Name), v); }

// The one record of PCEDOOR.DA<n>: the caller's user record and the call's data.
struct PceDoorRecord : RecordImage<1704> {
  static constexpr std::span<const FieldDef> kFields{kDoorFields};
  KIT_TEXT_FIELD(kFields, UserName)
  KIT_TEXT_FIELD(kFields, Location)
  KIT_TEXT_FIELD(kFields, PhoneNumber)
  KIT_TEXT_FIELD(kFields, LastTime)
  KIT_TEXT_FIELD(kFields, LastDate)
  KIT_TEXT_FIELD(kFields, FirstDate)
  KIT_TEXT_FIELD(kFields, BirthDate)
  KIT_NUMBER_FIELD(kFields, MsgsPosted, uint16_t)
  KIT_NUMBER_FIELD(kFields, MsgsReceived, uint16_t)
  KIT_NUMBER_FIELD(kFields, SecurityLevel, uint16_t)
  KIT_NUMBER_FIELD(kFields, LastConference, uint16_t)
  KIT_NUMBER_FIELD(kFields, Calls, uint16_t)
  KIT_NUMBER_FIELD(kFields, Uploads, uint16_t)
  KIT_NUMBER_FIELD(kFields, Downloads, uint16_t)
  KIT_NUMBER_FIELD(kFields, Ratio, uint16_t)
  KIT_NUMBER_FIELD(kFields, RatioType, uint16_t)
  KIT_NUMBER_FIELD(kFields, PageLength, uint16_t)
  KIT_NUMBER_FIELD(kFields, ComputerType, uint16_t)
  KIT_NUMBER_FIELD(kFields, TimePerDay, uint16_t)
  KIT_NUMBER_FIELD(kFields, DownloadBytesPerDay, int32_t)
  KIT_NUMBER_FIELD(kFields, UploadBytes, int32_t)
  KIT_NUMBER_FIELD(kFields, DownloadBytes, int32_t)
  KIT_NUMBER_FIELD(kFields, KillFlag, uint8_t)
  KIT_NUMBER_FIELD(kFields, VipFlag, uint8_t)
  KIT_TEXT_FIELD(kFields, Comment)
  KIT_NUMBER_FIELD(kFields, UploadBytesWeek, int32_t)
  KIT_NUMBER_FIELD(kFields, DownloadBytesWeek, int32_t)
  KIT_NUMBER_FIELD(kFields, TopUploadCps, uint16_t)
  KIT_NUMBER_FIELD(kFields, TopDownloadCps, uint16_t)
  KIT_NUMBER_FIELD(kFields, ByteCredit, int32_t)
  KIT_NUMBER_FIELD(kFields, FileCredit, int16_t)
  KIT_NUMBER_FIELD(kFields, UploadBytesMonth, int32_t)
  KIT_NUMBER_FIELD(kFields, DownloadBytesMonth, int32_t)
  KIT_NUMBER_FIELD(kFields, ChatFlag, uint8_t)
  KIT_NUMBER_FIELD(kFields, ComPort, uint8_t)
  KIT_NUMBER_FIELD(kFields, BaudRate, int32_t)
  KIT_NUMBER_FIELD(kFields, LockRate, int32_t)
  KIT_NUMBER_FIELD(kFields, Conference, uint8_t)
  KIT_NUMBER_FIELD(kFields, NodeNr, uint8_t)
  KIT_NUMBER_FIELD(kFields, TimeLeft, int16_t)
  KIT_NUMBER_FIELD(kFields, AnsiFlag, uint8_t)
  KIT_NUMBER_FIELD(kFields, LocalFlag, uint8_t)
  KIT_NUMBER_FIELD(kFields, CommDriver, uint8_t)
};

// The one record of EXPRESS.CF<n>: the BBS's set-up.
struct PceConfigRecord : RecordImage<15211> {
  static constexpr std::span<const FieldDef> kFields{kConfigFields};
  static constexpr int kComputerTypeCount = 35;
  KIT_TEXT_FIELD(kFields, BoardName)
  KIT_TEXT_FIELD(kFields, SysopName)
  KIT_TEXT_FIELD(kFields, TextDir)
  KIT_TEXT_FIELD(kFields, SysopChatColor)
  KIT_TEXT_FIELD(kFields, UserChatColor)
  KIT_NUMBER_FIELD(kFields, PortIrq, uint8_t)
  KIT_NUMBER_FIELD(kFields, PortBase, uint16_t)
  KIT_TEXT_FIELD(kFields, BoardLocation)

  // Entry k (from 0) of the computer-type names; the table holds 35 entries
  // before TextDir, and a number beyond them names nothing.
  ShortString ComputerTypeName(int k) const {
    if (k < 0 || k >= kComputerTypeCount) return {};
    return Text(FindField(kFields, "ComputerTypeNames"), k);
  }
  void SetComputerTypeName(int k, const ShortString& v) {
    if (k >= 0 && k < kComputerTypeCount) SetText(FindField(kFields, "ComputerTypeNames"), v, k);
  }
  // Colour sequence 1..4 that the pipe codes 51 to 54 insert.
  ShortString CodeColor(int number) const {
    if (number < 1 || number > 4) return {};
    return Text(FindField(kFields, "CodeColors"), number);
  }
  void SetCodeColor(int number, const ShortString& v) {
    if (number >= 1 && number <= 4) SetText(FindField(kFields, "CodeColors"), v, number);
  }
};

// One record of CONFER.CFG; record k (from 1) describes conference k.
struct ConferRecord : RecordImage<718> {
  static constexpr std::span<const FieldDef> kFields{kConferFields};
  KIT_TEXT_FIELD(kFields, ConferName)
};

// The first record of BBS.DAT: the BBS's call counters.
struct BbsStatsRecord : RecordImage<139> {
  static constexpr std::span<const FieldDef> kFields{kBbsStatsFields};
  KIT_NUMBER_FIELD(kFields, TotalCalls, int32_t)
  KIT_NUMBER_FIELD(kFields, CallsToday, uint16_t)
};

#undef KIT_TEXT_FIELD
#undef KIT_NUMBER_FIELD

}  // namespace kit

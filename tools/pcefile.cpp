// pcefile: writes and prints the PC-Express files a door reads (PCEDOOR.DA<n>,
// EXPRESS.CF<n>, CONFER.CFG, BBS.DAT) field by field, by name, so that a door
// directory can be prepared without the BBS and a rewritten door file can be
// checked. It uses the door kit's own field tables, so tool and door agree on
// every offset. Bytes that no field names are kept as they are.

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/session_records.h"
#include "platform/cp437.h"
#include "platform/dos/dos_files.h"
#include "platform/utf8.h"

namespace {

using kit::FieldDef;
using kit::FieldType;

// Both numbers are promised by the exit status line at the end of kHelp, so the constants and that
// text have to change together.
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;

const char kHelp[] =
    "Usage: pcefile COMMAND FILE [RECORD] [ARGUMENTS]\n"
    "Writes and prints the PC-Express files a door reads, field by field.\n"
    "\n"
    "FILE is a host path whose name says what it is: PCEDOOR.DA<n> (the door\n"
    "file), EXPRESS.CF<n> (the configuration), CONFER.CFG (conference names, one\n"
    "record per conference) or BBS.DAT (call counters). RECORD is the record\n"
    "number counted from 1 (default 1); it matters for CONFER.CFG only.\n"
    "\n"
    "Commands:\n"
    "  set FILE [RECORD] NAME=VALUE...  set fields; the file is created at its\n"
    "                                   record size when missing (or lengthened\n"
    "                                   to hold RECORD), every other byte is kept\n"
    "  get FILE [RECORD] NAME           print one field's value\n"
    "  dump FILE [RECORD]               print every known field as NAME=VALUE\n"
    "  fields FILE                      list the fields: name, offset, size, type\n"
    "  hold FILE [MODE]                 open FILE as another node or the BBS would,\n"
    "                                   with the DOS open-mode byte MODE (default\n"
    "                                   0x20: read, others may not write), print\n"
    "                                   \"held\" and keep it open until standard\n"
    "                                   input ends (any file name)\n"
    "  --help                           this text\n"
    "\n"
    "Table fields take an index: ComputerTypeNames[2]=Amiga (entries 0..34),\n"
    "CodeColors[1]=... (1..4). Numbers are decimal or 0x hexadecimal. Texts are\n"
    "UTF-8 on the command line and code page 437 in the file; in texts \\e stands\n"
    "for ESC, \\xNN for the byte NN and \\\\ for one backslash (any other backslash\n"
    "is itself, so DOS paths need no doubling). A text longer than its field is\n"
    "cut, with a warning.\n"
    "\n"
    "Examples:\n"
    "  pcefile set PCEDOOR.DA0 UserName=\"John Doe\" TimeLeft=30 AnsiFlag=1 LocalFlag=1\n"
    "  pcefile get PCEDOOR.DA0 TimeLeft\n"
    "  pcefile set CONFER.CFG 2 ConferName=Games\n"
    "  pcefile dump EXPRESS.CF0\n"
    "\n"
    "Exit status: 0 done, 2 bad command line, 3 the file could not be read or written.\n";

// What a file's name decides about it. The record size does double duty: it places records in the
// file, and WithImage later uses it to pick the matching image type, so a further kind needs a
// size of its own and a case there.
struct FileKind {
  std::string_view label;
  std::size_t recordSize;
  std::span<const FieldDef> fields;
};

// Only a to z are changed, whatever the locale; other bytes of a host file name pass through
// untouched.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Judges by the last part of the path alone, in either letter case; the file need not exist and
// its contents are not looked at. When the result is false, `kind` is left as it was.
bool Kind(const std::string& path, FileKind& kind) {
  std::string name = Upper(std::filesystem::path(path).filename().string());
  // Exactly one digit must follow the stem: "pcedoor.da0" is 11 characters, one more than the 10
  // of PCEDOOR.DA, and matches, while PCEDOOR.DA10 is one too long and does not.
  auto numbered = [&](std::string_view stem) {
    return name.size() == stem.size() + 1 && name.starts_with(stem) && name.back() >= '0' && name.back() <= '9';
  };
  if (numbered("PCEDOOR.DA")) {
    kind = {"door file", kit::PceDoorRecord::kSize, kit::PceDoorRecord::kFields};
  } else if (numbered("EXPRESS.CF")) {
    kind = {"configuration file", kit::PceConfigRecord::kSize, kit::PceConfigRecord::kFields};
  } else if (name == "CONFER.CFG") {
    kind = {"conference file", kit::ConferRecord::kSize, kit::ConferRecord::kFields};
  } else if (name == "BBS.DAT") {
    kind = {"BBS statistics file", kit::BbsStatsRecord::kSize, kit::BbsStatsRecord::kFields};
  } else {
    return false;
  }
  return true;
}

// A record image of any of the four sizes; the kit's accessors work on it
// through the field rows.
template <std::size_t N>
using Image = kit::RecordImage<N>;

// One record's bytes. ReadRecordAt gives the vector its full record size, and that size is all
// WithImage has to tell one layout from another, so nothing may resize it afterwards.
struct Record {
  std::vector<uint8_t> bytes;
};

// Hands `code` back so that main can print and leave in one return statement.
int Fail(int code, const std::string& message) {
  std::cerr << "pcefile: " << message << "\n";
  return code;
}

// --- values ----------------------------------------------------------------

const char* TypeName(FieldType t) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // type added to FieldType but not here.
  switch (t) {
    case FieldType::kText: return "text";
    case FieldType::kFlag: return "flag";
    case FieldType::kU8: return "u8";
    case FieldType::kU16: return "u16";
    case FieldType::kS16: return "s16";
    case FieldType::kS32: return "s32";
  }
  return "?";
}

// Gives the inclusive limits a numeric field can store. A flag is a whole byte and takes 0..255,
// not just 0 and 1. For text the result is false and the limits are not set.
bool Range(FieldType t, int64_t& low, int64_t& high) {
  switch (t) {
    case FieldType::kFlag:
    case FieldType::kU8: low = 0, high = 255; return true;
    case FieldType::kU16: low = 0, high = 65535; return true;
    case FieldType::kS16: low = -32768, high = 32767; return true;
    case FieldType::kS32: low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max(); return true;
    case FieldType::kText: return false;
  }
  return false;
}

// The whole text must be a number: "30" passes, "30m" stops at the m and is refused. Base 0 is
// what lets the 0x prefix through, so "0x20" gives 32. `value` is written on success only.
bool ParseNumber(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  // strtoll reports overflow through errno and leaves it alone on success, so a value from an
  // earlier call has to be cleared first.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

// UTF-8 with the tool's escapes -> code page 437 bytes.
bool ToCp437(const std::string& text, std::string& out, std::string& error) {
  platform::Utf8Decoder utf8;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = uint8_t(text[i]);
    // A backslash counts as an escape only between characters. Inside an unfinished UTF-8 sequence
    // it goes to the decoder like any other byte, so that a broken sequence is not hidden by an
    // escape. A lone backslash at the end of the text is also an ordinary character.
    if (!utf8.Pending() && c == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'e') { out += '\x1b'; i += 2; continue; }
      if (next == '\\') { out += '\\'; i += 2; continue; }
      // Both hex digits must be there: "\x41" gives the byte 0x41, while "\x4" falls through and
      // is kept as a backslash, an x and a 4.
      if (next == 'x' && i + 3 < text.size() && std::isxdigit(uint8_t(text[i + 2])) &&
          std::isxdigit(uint8_t(text[i + 3]))) {
        // The byte goes straight into the output without conversion, so \xNN can name a code page
        // 437 byte that has no convenient character on the keyboard.
        out += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
        i += 4;
        continue;
      }
    }
    ++i;
    char32_t points[2];
    std::size_t n = platform::DecodeUtf8Byte(utf8, c, points);
    // A byte in the middle of a sequence completes no character, so the loop may run zero times;
    // the character is converted once its last byte has arrived.
    for (std::size_t k = 0; k < n; ++k) {
      if (points[k] == platform::kMalformedUtf8) { error = "the text is not UTF-8"; return false; }
      int byte = platform::TextCharacterToCp437(points[k]);
      if (byte < 0) { error = "a character of the text has no code page 437 form"; return false; }
      out += char(byte);
    }
  }
  // Text that stops in the middle of a sequence gives no malformed character inside the loop, so
  // the unfinished state has to be caught here.
  if (utf8.Pending()) { error = "the text is not UTF-8"; return false; }
  return true;
}

// Code page 437 -> UTF-8, control characters as escapes so a dump stays on its line.
std::string FromCp437(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // ESC gets its short form before the general test for control characters, which would
    // otherwise print it as \x1B. A carriage return, for example, comes out as \x0D.
    if (c == 0x1b) out += "\\e";
    else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else if (c < 0x80) out += char(c);
    else out += platform::Cp437ToUtf8(c);
  }
  return out;
}

// --- field access on a record of any size ---------------------------------

// The kit's RecordImage accessors, on the tool's byte vector.
template <typename Fn>
auto WithImage(Record& record, Fn fn) {
  // Turns the run-time size into the compile-time N that the kit's image types need. The callable
  // is instantiated for all four sizes and must return the same type for each. The default stands
  // for BBS.DAT, which is right only because Kind hands out no other sizes.
  switch (record.bytes.size()) {
    case kit::PceDoorRecord::kSize: return fn.template operator()<kit::PceDoorRecord::kSize>();
    case kit::PceConfigRecord::kSize: return fn.template operator()<kit::PceConfigRecord::kSize>();
    case kit::ConferRecord::kSize: return fn.template operator()<kit::ConferRecord::kSize>();
    default: return fn.template operator()<kit::BbsStatsRecord::kSize>();
  }
}

// Copies N bytes without a check of its own; the record must be at least that long, which holds
// when N comes from WithImage.
template <std::size_t N>
Image<N> Load(const Record& record) {
  Image<N> image;
  std::memcpy(image.bytes.data(), record.bytes.data(), N);
  return image;
}

// The other half of Load: accessors work on a copy, so a change reaches the record only when the
// image is stored back.
template <std::size_t N>
void Store(Record& record, const Image<N>& image) {
  std::memcpy(record.bytes.data(), image.bytes.data(), N);
}

// Reads through a temporary image and leaves the record as it was. `index` is the table entry as
// the user counts it, or -1 for a field that is no table.
std::string FieldValue(Record& record, const FieldDef& f, int index) {
  return WithImage(record, [&]<std::size_t N>() {
    Image<N> image = Load<N>(record);
    if (f.type == FieldType::kText) return FromCp437(image.Text(f, index).view());
    return std::to_string(image.Number(f, index));
  });
}

// "Name" or "Name[k]" -> the row and the entry; false with a message otherwise.
bool ResolveField(const FileKind& kind, const std::string& written, const FieldDef*& field, int& index,
                  std::string& error) {
  std::string name = written;
  // -1 means that no index was written. The range test for tables below relies on it to refuse a
  // bare table name.
  index = -1;
  std::size_t bracket = written.find('[');
  if (bracket != std::string::npos) {
    if (written.back() != ']') { error = "bad field index in " + written; return false; }
    name = written.substr(0, bracket);
    int64_t k = 0;
    // The length leaves out the name and both brackets: in "CodeColors[1]" the bracket is at 10
    // and the size is 13, so one character is taken from position 11.
    if (!ParseNumber(written.substr(bracket + 1, written.size() - bracket - 2), k)) {
      error = "bad field index in " + written;
      return false;
    }
    index = int(k);
  }
  field = kit::LookupField(kind.fields, name);
  if (!field) {
    error = "the " + std::string(kind.label) + " has no field " + name + " (pcefile fields FILE lists them)";
    return false;
  }
  if (field->count > 1) {
    // Entries are counted from the table's own first index, not from 0 throughout: firstIndex 1
    // with count 4 allows 1..4, and firstIndex 0 with count 35 allows 0..34.
    int first = field->firstIndex, last = field->firstIndex + field->count - 1;
    if (index < first || index > last) {
      error = name + " needs an index " + std::to_string(first) + ".." + std::to_string(last) + ", as in " +
              name + "[" + std::to_string(first) + "]";
      return false;
    }
  } else if (index >= 0) {
    error = name + " is not a table";
    return false;
  }
  return true;
}

// Changes the record in memory only; main writes the file after every assignment has succeeded.
// When the result is false the record is unchanged and `error` says why.
bool SetField(Record& record, const FieldDef& f, int index, const std::string& value, std::string& error) {
  if (f.type == FieldType::kText) {
    std::string bytes;
    if (!ToCp437(value, bytes, error)) return false;
    // One byte of the field is not available for text, so a field of size 36 holds 35 characters.
    // The length is measured after conversion: an e with an acute accent is two bytes of UTF-8 but
    // counts as one here. Cutting is a warning, not a failure, and the exit status stays 0.
    if (bytes.size() > std::size_t(f.size - 1))
      std::cerr << "pcefile: warning: " << f.name << " holds at most " << (f.size - 1) << " characters; cut\n";
    WithImage(record, [&]<std::size_t N>() {
      Image<N> image = Load<N>(record);
      image.SetText(f, platform::ShortString(bytes), index);
      Store(record, image);
    });
    return true;
  }
  int64_t number = 0, low = 0, high = 0;
  // The result can be ignored because text, the one type without limits, has already returned
  // above.
  Range(f.type, low, high);
  if (!ParseNumber(value, number)) { error = std::string(f.name) + ": not a number: " + value; return false; }
  // Checked before SetNumber because the parsed value is 64 bits wide and the field is at most 32:
  // -1 for a u16 field is refused with "takes 0..65535" instead of being stored as some other
  // number.
  if (number < low || number > high) {
    error = std::string(f.name) + " (" + TypeName(f.type) + ") takes " + std::to_string(low) + ".." +
            std::to_string(high);
    return false;
  }
  WithImage(record, [&]<std::size_t N>() {
    Image<N> image = Load<N>(record);
    image.SetNumber(f, number, index);
    Store(record, image);
  });
  return true;
}

// --- files -----------------------------------------------------------------

// Reads record `number` (from 1); a missing file or record reads as zeros.
bool ReadRecordAt(const std::string& path, std::size_t size, long number, Record& record, bool& present) {
  // Zeroing the full size first is what makes a missing file, a record past the end and a short
  // tail all read as zeros where no bytes arrive.
  record.bytes.assign(size, 0);
  present = false;
  std::ifstream in(path, std::ios::binary);
  // A file that does not exist is no failure, since `set` may create it; one that exists but
  // cannot be opened is.
  if (!in) return !std::filesystem::exists(path);
  // Record 1 starts at offset 0; with records of 100 bytes, record 3 starts at 200.
  in.seekg(std::streamoff((number - 1) * long(size)));
  in.read(reinterpret_cast<char*>(record.bytes.data()), std::streamsize(size));
  // A short tail keeps what is there; the rest reads as zeros.
  present = std::size_t(in.gcount()) == size;
  return true;
}

// Rewrites the whole file with one record replaced, so the other records and anything after the
// last one survive.
bool WriteRecordAt(const std::string& path, std::size_t size, long number, const Record& record) {
  std::string content;
  {
    // The old contents must be in memory before the output stream below opens the file, because
    // trunc empties it at that moment.
    std::ifstream in(path, std::ios::binary);
    if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t end = std::size_t(number) * size;
  // Only ever lengthens. With records of 100 bytes, writing record 3 to a file of 100 bytes grows
  // it to 300, and record 2 becomes zeros.
  if (content.size() < end) content.resize(end, '\0');
  std::memcpy(content.data() + (number - 1) * long(size), record.bytes.data(), size);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  // Closing flushes the buffer, so a write error that shows up only then is still seen by the test
  // of the stream.
  out.close();
  return bool(out);
}

// Holds a file open with a DOS sharing mode, the way the BBS or another node
// does while it works on it, so that a door meets the lock.
int Hold(const std::string& path, const std::string& modeText) {
  int64_t mode = 0;
  if (!ParseNumber(modeText, mode) || mode < 0 || mode > 255) {
    std::cerr << "pcefile: bad open mode " << modeText << "\n";
    return kExitUsage;
  }
  uint16_t handle = 0;
  uint16_t error = platform::dos::Open(platform::ShortString(path), uint8_t(mode), handle);
  if (error != 0) return Fail(kExitFile, "cannot open " + path + ": DOS error " + std::to_string(error));
  // Printed only once the file is open, and endl flushes it, so a script that waits for this word
  // on a pipe can go on at once.
  std::cout << "held" << std::endl;
  char ignored[256];
  // The last read usually comes up short and fails, yet still has a count above 0; the loop goes
  // round once more and ends when nothing arrives at all. What was read is thrown away.
  while (std::cin.read(ignored, sizeof ignored) || std::cin.gcount() > 0) {
  }
  platform::dos::Close(handle);
  return 0;
}

int Usage(const std::string& message) {
  std::cerr << "pcefile: " << message << "\nTry 'pcefile --help'.\n";
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kHelp;
    return 0;
  }
  const std::string& command = args[0];
  if (command != "set" && command != "get" && command != "dump" && command != "fields" && command != "hold")
    return Usage("unknown command " + command);
  if (args.size() < 2) return Usage(command + " needs a FILE");
  const std::string& path = args[1];
  // Handled before Kind is asked, because any file may be held, not just the four known ones.
  if (command == "hold") return Hold(path, args.size() > 2 ? args[2] : "0x20");
  FileKind kind;
  if (!Kind(path, kind))
    return Usage("cannot tell the kind of " + path + " from its name (PCEDOOR.DA<n>, EXPRESS.CF<n>, CONFER.CFG, BBS.DAT)");

  // Needs the name only: the table comes from the kit, so this works for a file that does not
  // exist yet.
  if (command == "fields") {
    for (const FieldDef& f : kind.fields) {
      std::cout << f.name;
      if (f.count > 1) std::cout << "[" << int(f.firstIndex) << ".." << (f.firstIndex + f.count - 1) << "]";
      std::cout << " offset " << f.offset << " size " << f.size << " " << TypeName(f.type) << "\n";
    }
    return 0;
  }

  std::size_t next = 2;
  long number = 1;
  int64_t parsed = 0;
  // The record number is optional, so the argument is taken as one only if it is a number as a
  // whole. In "set CONFER.CFG 2 ConferName=Games" the 2 is used up here; without it `next` stays
  // on the first field and record 1 is meant.
  if (next < args.size() && args[next].find('=') == std::string::npos && ParseNumber(args[next], parsed)) {
    if (parsed < 1 || parsed > 65535) return Usage("record numbers count from 1");
    number = long(parsed);
    ++next;
  }

  Record record;
  bool present = false;
  // `set` reads the record too: it changes the named fields in this image and writes all of it
  // back, which is how the other bytes keep their values.
  if (!ReadRecordAt(path, kind.recordSize, number, record, present))
    return Fail(kExitFile, "cannot read " + path + ": " + std::strerror(errno));

  if (command == "dump" || command == "get") {
    // ReadRecordAt treats a missing file as a record of zeros, so without this test dump and get
    // would print empty fields for a mistyped path. A record that is merely short is shown with a
    // warning.
    if (!std::filesystem::exists(path)) return Fail(kExitFile, path + " does not exist");
    if (!present) std::cerr << "pcefile: warning: " << path << " holds no whole record " << number << "\n";
  }

  if (command == "dump") {
    if (next != args.size()) return Usage("dump takes no fields");
    for (const FieldDef& f : kind.fields) {
      if (f.count == 1) {
        std::cout << f.name << "=" << FieldValue(record, f, -1) << "\n";
        continue;
      }
      for (int k = f.firstIndex; k < f.firstIndex + f.count; ++k)
        std::cout << f.name << "[" << k << "]=" << FieldValue(record, f, k) << "\n";
    }
    return 0;
  }

  if (command == "get") {
    if (next + 1 != args.size()) return Usage("get takes one field name");
    const FieldDef* field = nullptr;
    int index = -1;
    std::string error;
    if (!ResolveField(kind, args[next], field, index, error)) return Usage(error);
    std::cout << FieldValue(record, *field, index) << "\n";
    return 0;
  }

  // set
  if (next == args.size()) return Usage("set needs NAME=VALUE");
  // Assignments are applied in order to the record in memory, so a field named twice keeps its
  // last value. A mistake in any of them returns before the write and leaves the file untouched.
  for (; next < args.size(); ++next) {
    // The first equals sign separates name and value, so "Comment=a=b" sets the text "a=b". With
    // nothing after the sign a text becomes empty, while a number is refused.
    std::size_t eq = args[next].find('=');
    if (eq == std::string::npos) return Usage("expected NAME=VALUE, got " + args[next]);
    const FieldDef* field = nullptr;
    int index = -1;
    std::string error;
    if (!ResolveField(kind, args[next].substr(0, eq), field, index, error)) return Usage(error);
    if (!SetField(record, *field, index, args[next].substr(eq + 1), error)) return Usage(error);
  }
  if (!WriteRecordAt(path, kind.recordSize, number, record))
    return Fail(kExitFile, "cannot write " + path + ": " + std::strerror(errno));
  return 0;
}

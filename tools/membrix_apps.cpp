// membrix-apps: the applications file read back for the sysop. It lists the
// applications, shows one, or exports them all as JSON or CSV, in UTF-8;
// --follow prints each new one as nodes append it. It reads under the lock the
// door appends under, so it never sees half a record, and names the line of a
// damaged one.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/file_lock.h"
#include "tools/application_formats.h"
#include "tools/applications.h"
#include "tools/door_directory.h"

namespace {

constexpr int kExitDamaged = 1;  // shown what was whole; a damaged record named
constexpr int kExitRefused = 2;  // a bad command line, or no file to read
// --follow wakes at least this often, for a file system that tells no changes.
constexpr int kFollowCheckMs = 2000;

const char kHelp[] =
    "Usage: membrix-apps [--json | --csv | --show N] [--follow] [FILE]\n"
    "Reads the MEMBRIX applications file (default: the one MEMBRIX.CFG in the\n"
    "current directory names) and prints its applications in UTF-8:\n"
    "\n"
    "  (no option)   one line each: its number, line, handle, real name, what for\n"
    "  --show N      application N in full\n"
    "  --json        all of them as a JSON array of objects\n"
    "  --csv         all of them as CSV with a header row\n"
    "  --follow      print each application as nodes append it (one JSON object a\n"
    "                line with --json), until interrupted\n"
    "  --version     the version\n"
    "  --help        this text\n"
    "\n"
    "A damaged record is named on standard error with its line, and the reading\n"
    "goes on. Exit status: 0; 1 when a record was damaged; 2 when the command line\n"
    "is wrong or the file cannot be read.\n";

enum class Format { kList, kShow, kJson, kCsv };

struct Options {
  Format format = Format::kList;
  // Counted from 1; stays 0 unless --show is given.
  std::size_t show = 0;
  bool follow = false;
  std::string file;
};

[[noreturn]] void Refuse(const std::string& message) {
  std::cerr << "membrix-apps: " << message << "\n";
  std::exit(kExitRefused);
}

// Arguments are handled from left to right: --help and --version exit at once, so what follows
// them is never checked, while a bad argument before them still refuses.
Options ParseOptions(int argc, char** argv) {
  Options options;
  int formats = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      std::exit(0);
    }
    if (arg == "--version") {
      std::cout << "membrix-apps (MEMBRIX) " MEMBRIX_VERSION "\n";
      std::exit(0);
    }
    if (arg == "--json" || arg == "--csv") {
      options.format = arg == "--json" ? Format::kJson : Format::kCsv;
      ++formats;
    } else if (arg == "--show") {
      char* end = nullptr;
      long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      // With no argument after --show, n is 0 and `end` is still null; testing n first keeps the
      // null from being dereferenced. "12x" gives n = 12 but leaves `end` at the x, so it is
      // refused too.
      if (n < 1 || *end) Refuse("--show takes an application's number from 1 (membrix-apps --help tells the options)");
      options.format = Format::kShow;
      options.show = std::size_t(n);
      ++formats;
      // Steps over the number, which would otherwise be taken as FILE on the next turn.
      ++i;
    } else if (arg == "--follow") {
      options.follow = true;
    } else if (arg.starts_with("-") && arg != "-") {
      Refuse("unknown option " + arg + " (membrix-apps --help tells the options)");
    } else if (!options.file.empty()) {
      Refuse("one file only (membrix-apps --help tells the options)");
    } else {
      options.file = arg;
    }
  }
  // Counts uses, not different formats, so --json given twice is refused as well.
  if (formats > 1) Refuse("--json, --csv and --show go one at a time");
  if (options.follow && options.format == Format::kShow) Refuse("--follow shows every new application, not one");
  if (options.file.empty()) {
    std::string fault;
    options.file = tools::ApplicationsHostPath(fault);
    if (options.file.empty()) Refuse("no FILE given, and " + fault);
  }
  return options;
}

// The bytes from `offset` to the end as the lock leaves it: a whole block.
bool ReadFrom(int fd, off_t offset, std::string& bytes) {
  platform::HostFileReadLock lock(fd);
  bytes.clear();
  char buffer[65536];
  for (;;) {
    // Reads on from what is already gathered: with offset 100 and 65536 bytes held, the next read
    // starts at 65636. pread leaves the descriptor's own position alone.
    ssize_t n = pread(fd, buffer, sizeof buffer, offset + off_t(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, std::size_t(n));
  }
}

// Writes applications in the chosen format and numbers them as they pass. A full listing calls
// Begin, then Print for each application, then End; following calls Skip in place of the listing
// and never reaches End.
class Printer {
 public:
  explicit Printer(const Options& options) : options_(options) {}

  void Begin() {
    if (options_.format == Format::kCsv) std::cout << tools::CsvHeader();
    // A followed stream has no end, so it gets no array brackets; each object stands on a line of
    // its own instead.
    if (options_.format == Format::kJson && !options_.follow) std::cout << "[";
  }
  void Print(const tools::Application& application) {
    // Goes up before the format is looked at, so numbers start at 1 and --show also counts the
    // applications it does not print; main relies on that total.
    ++count_;
    switch (options_.format) {
      case Format::kList: std::cout << tools::ListLine(count_, application) << "\n"; break;
      case Format::kShow:
        if (count_ == options_.show) std::cout << tools::ShowText(count_, application, options_.file);
        break;
      case Format::kJson:
        // The comma goes before every object but the first, so none is left dangling ahead of the
        // closing bracket.
        if (!options_.follow) std::cout << (count_ > 1 ? ",\n " : "\n ");
        std::cout << tools::JsonObject(application);
        if (options_.follow) std::cout << "\n";
        break;
      case Format::kCsv: std::cout << tools::CsvRow(application); break;
    }
    // Standard output to a pipe or file is buffered; without the flush a reader would not see a
    // new application until the buffer filled.
    if (options_.follow) std::cout << std::flush;
  }
  void End() {
    // With no applications the bracket closes directly after the opening one, giving "[]".
    if (options_.format == Format::kJson && !options_.follow) std::cout << (count_ ? "\n]\n" : "]\n");
  }
  std::size_t Count() const { return count_; }
  // Applications already in the file: the new ones are numbered after them.
  void Skip(std::size_t count) { count_ += count; }

 private:
  // Held by reference, so the Options must outlive the printer.
  const Options& options_;
  std::size_t count_ = 0;
};

bool Report(const tools::ApplicationsRead& read, const std::string& file) {
  for (const tools::Damage& damage : read.damaged)
    std::cerr << "membrix-apps: " << file << " line " << damage.line << ": " << damage.reason << "\n";
  return read.damaged.empty();
}

// Prints what nodes append from `offset` on, as they append it.
[[noreturn]] void Follow(int fd, const Options& options, Printer& printer, std::size_t offset, std::size_t line) {
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch >= 0) inotify_add_watch(watch, options.file.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
  for (;;) {
    pollfd ready{watch, POLLIN, 0};
    // Without a watch poll gets no descriptors and is just a two-second sleep, so following still
    // works by checking the size.
    if (poll(&ready, watch >= 0 ? 1 : 0, kFollowCheckMs) > 0) {
      // The events are only a wake-up and their contents are ignored, but they must be drained, or
      // the next poll would return at once.
      char events[4096];
      (void)!read(watch, events, sizeof events);
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) continue;
    if (std::size_t(st.st_size) < offset) {  // written anew: its end is where following goes on
      std::cerr << "membrix-apps: " << options.file << " was cut short; following its new end\n";
      offset = std::size_t(st.st_size);
      continue;
    }
    std::string bytes;
    // The size is compared first, so a wake-up with nothing new does not take the lock.
    if (std::size_t(st.st_size) == offset || !ReadFrom(fd, off_t(offset), bytes)) continue;
    tools::ApplicationsRead read = tools::ReadApplications(bytes, line, false);
    for (const tools::Application& application : read.applications) printer.Print(application);
    Report(read, options.file);
    // Moves by what the parser consumed, not by bytes.size(), so bytes it left over are read again
    // on the next round together with what has been added since.
    offset += read.consumed;
    line += read.lines;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  int fd = open(options.file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0) Refuse(options.file + ": cannot read it: " + std::strerror(errno));
  // Following relies on a size and on reads at an offset, so pipes, devices and directories are
  // refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Refuse(options.file + ": is not a file");
  std::string bytes;
  if (!ReadFrom(fd, 0, bytes)) Refuse(options.file + ": cannot read it: " + std::strerror(errno));
  Printer printer(options);
  printer.Begin();
  tools::ApplicationsRead read = tools::ReadApplications(bytes, 1, !options.follow);
  if (options.follow) {
    // Existing applications are counted but not printed: if the file holds 3, the first one
    // appended is listed as number 4.
    printer.Skip(read.applications.size());
    Follow(fd, options, printer, read.consumed, read.lines + 1);
  }
  for (const tools::Application& application : read.applications) printer.Print(application);
  printer.End();
  bool whole = Report(read, options.file);
  // Checked after the damage is reported, and it exits with 2 even when a damaged record would
  // have given 1. --show 5 on a file with 3 readable applications ends here.
  if (options.format == Format::kShow && options.show > printer.Count())
    Refuse(options.file + " holds " + std::to_string(printer.Count()) + " applications, not " +
           std::to_string(options.show));
  return whole ? 0 : kExitDamaged;
}

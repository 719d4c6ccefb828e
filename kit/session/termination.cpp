#include "kit/session/termination.h"

#include <string>

#include "comm/modem.h"
#include "comm/port.h"
#include "comm/timer.h"
#include "kit/core/session_files.h"
#include "kit/core/session_info.h"
#include "kit/core/shared_files.h"
#include "kit/term/local_screen.h"
#include "kit/term/output_channel.h"
#include "platform/console/crt.h"
#include "platform/console/video.h"
#include "platform/dos/record_file.h"
#include "platform/dos/text_file.h"
#include "platform/host/host_notice.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"

namespace kit {
namespace {

struct CategoryRange {
  uint8_t first, last;
  std::string_view name;
};
constexpr CategoryRange kCategories[] = {
    {  1,  99, "DOS ERROR"},
    {100, 149, "I/O ERROR"},
    {150, 199, "CRITICAL ERROR"},
    {200, 249, "FATAL ERROR"},
};
constexpr std::string_view kUnknownCategory = "UNKNOWN ERROR";  // 0 and 250..255

struct ErrorEntry {
  uint8_t number;
  std::string_view text;
};
constexpr ErrorEntry kErrorTexts[] = {
    {  2, "File not found"},
    {  3, "Path not found"},
    {  4, "Too many open files"},
    {  5, "File access denied"},
    {  6, "Bad file handle"},
    { 12, "Bad file access code"},
    { 15, "Bad drive number"},
    { 16, "Can't remove current dir"},
    { 17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};
constexpr std::string_view kUnknownText = "Unkown.";

constexpr char kRule = char(196);
// How long the DTR stays low for the modem to hang up.
constexpr int32_t kHangupTicks = 8;
// How long the exit waits for the last output to leave.
constexpr uint16_t kDrainTicks = 10;
// How long a hang-up waits for the last message to leave: about 3 seconds,
// enough for a screenful at 2400 bps.
constexpr uint16_t kHangupDrainTicks = 55;
constexpr int32_t kShiftOutTicks = 2;

// The modem hangs up when DTR drops: through the modem layer in its DTR form,
// or by hand for a port that got no modem record.
void DropDtrToHangUp(const comm::ModemPtr& modem, const comm::PortPtr& port) {
  if (modem) {
    comm::ModemHangup(modem, 0, true);
    return;
  }
  comm::PortSetDTR(port, false);
  comm::DelayTicks(kHangupTicks);
  comm::PortSetDTR(port, true);
}

// Writes an image back over the first record of its file with exclusive use.
template <typename Image>
void WriteBack(const platform::ShortString& name, Image& image, bool rewriteTimeLeft) {
  SetFileShareMode(false, false);
  platform::RecordFile file;
  bool open = OpenAttempts(file, name, uint16_t(Image::kSize));
  // The time used is counted whether or not the file could be opened.
  if constexpr (requires { image.SetTimeLeft(int16_t(0)); }) {
    if (rewriteTimeLeft) image.SetTimeLeft(MinutesLeft());
  }
  if (!open) return;
  platform::IoCheck(platform::WriteRecord(file, image.bytes.data()));
  platform::IoCheck(platform::Close(file));
}

ShortString Rule(std::string_view title, int before, int after) {
  ShortString line("  ");
  line += ShortString(std::size_t(before), kRule);
  line += title;
  line += ShortString(std::size_t(after), kRule);
  return line;
}

void ShowErrorReport(uint8_t number) {
  DoorSetColors(7, 0);
  DoorClearScreen();
  for (int i = 0; i < 3; ++i) DoorNewLine();
  DoorWriteLn("  * ZORBEX has trapped a runtime error.");
  DoorNewLine();
  DoorWriteLn("  This is NOT a ZORBEX error, ZORBEX is just reporting the error so");
  DoorWriteLn("  you may inform the author of the error or take precautions not to");
  DoorWriteLn("  let an error in a door ruine your bbs.");
  DoorNewLine();
  DoorWriteLn(Rule("[ ERROR INFORMATION ]", 7, 37));
  RuntimeErrorLine(number);
  DoorWriteLn(Rule("", 65, 0));
  DoorNewLine();
}

// The report turns the error into a normal end for the BBS: the BBS's log
// and the end note still name it.
void TellTheLogOfTheError(uint8_t number, platform::FarPtr where) {
  std::string words = "run-time error " + std::to_string(number) + " (" + std::string(ErrorCategory(number)) + ": " +
                      std::string(ErrorText(number)) + ") at " + platform::LocationText(where);
  // What raised it may have said what it was doing (a file it could not write).
  if (!platform::NotedEnd().empty()) words += ": " + std::string(platform::NotedEnd());
  platform::HostNotice(words);
  platform::NoteEnd(words);
}

}  // namespace

std::string_view ErrorCategory(uint8_t number) {
  for (const CategoryRange& c : kCategories)
    if (number >= c.first && number <= c.last) return c.name;
  return kUnknownCategory;
}

std::string_view ErrorText(uint8_t number) {
  for (const ErrorEntry& e : kErrorTexts)
    if (e.number == number) return e.text;
  return kUnknownText;
}

void RuntimeErrorLine(uint8_t number) {
  platform::FarPtr where = platform::Runtime().errorAddr.value_or(platform::FarPtr{});
  ShortString line("  ");
  line += ErrorCategory(number);
  line += ": ";
  line += ErrorText(number);
  line += " at ";
  line += platform::LocationText(where);
  DoorWriteLn(line);
}

void ClosePort() {
  SessionInfo& s = Session();
  comm::PortClose(s.SessionPort);
  s.CarrierCheck = false;
}

// Lets what the caller is still owed leave the transmit buffer, and then the UART.
void DrainToCaller(const comm::PortPtr& port, uint16_t ticks) {
  comm::PortDrainOut(port, ticks);
  comm::TickTimer timer;
  comm::TimerStartTicks(timer, kShiftOutTicks);
  while (!comm::PortTransmitterEmpty(port) && !comm::TimerExpired(timer)) {
  }
}

void HangUpAndExit(std::string_view why) {
  SessionInfo& s = Session();
  platform::NoteEnd(why);
  if (!s.LocalMode && s.SessionPort) {
    // The last words (time-out, time limit, lockout) are still in the transmit
    // buffer: let them reach the caller before the modem drops the line.
    if (comm::PortCarrier(s.SessionPort)) DrainToCaller(s.SessionPort, kHangupDrainTicks);
    DropDtrToHangUp(s.ModemPtr, s.SessionPort);
  }
  platform::Halt(0);
}

void KitExitHandler() {
  SessionInfo& s = Session();
  platform::RuntimeState& rt = platform::Runtime();
  rt.exitProc = s.PrevExitHandler;

  if (s.DoorFileLoaded) WriteBack(DoorFileName(), s.DoorRec, s.TimeLimitOn);
  if (s.ConfigFileLoaded) WriteBack(ConfigFileName(), s.ConfigRec, false);

  if (s.ReportRuntimeErrors && rt.errorAddr) {
    TellTheLogOfTheError(uint8_t(rt.exitCode & 0xFF), *rt.errorAddr);
    ShowErrorReport(uint8_t(rt.exitCode & 0xFF));
    // The BBS is to see a normal end, and the platform adds no line of its own.
    rt.exitCode = 0;
    rt.errorAddr.reset();
    DoorNewLine();
  }

  if (!s.LocalMode && s.SessionPort) {
    // Drained whenever the caller is there, not only while the UART is busy: the
    // UART can stand empty between two interrupts while the buffer still holds
    // the closing screen.
    if (comm::PortCarrier(s.SessionPort)) DrainToCaller(s.SessionPort, kDrainTicks);
    comm::PortFlushIn(s.SessionPort);
    // The port start-up cleared the DTR-dropping option, so the line stays up for the BBS.
    ClosePort();
  }
  if (s.ModemPtr) comm::ModemDone(s.ModemPtr);

  ResetFileShareMode();
  // The mode as the text driver knows it includes the 43/50-line font, so a
  // sysop's switch to dense lines is undone too.
  if (platform::crt::Crt().lastMode != s.SavedVideoMode) platform::crt::TextMode(s.SavedVideoMode);
  platform::crt::Crt().textAttr = s.SavedTextAttr;
  platform::FlushStandardOutput();
  ShowCursor();
}

}  // namespace kit

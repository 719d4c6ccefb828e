/*
 * Runs a caller through a fixed-layout membership form and appends the answers to a shared text
 * file. The tables in form_layout.h drive it: ShowForm draws kFormPieces, ReadAnswers edits at the
 * positions in kFormFields, and AppendRecord merges the answers into kRecordLines, so the three
 * must agree on order and columns. The settings are checked before the kit starts, and the file is
 * opened before the form appears, so a file that cannot be opened ends the run before the caller
 * fills anything in.
 */
#include "app/membrix_door.h"

#include <array>

#include "app/app_config.h"
#include "app/applications_file.h"
#include "app/artwork.h"
#include "app/form_layout.h"
#include "comm/fossil.h"
#include "comm/port.h"
#include "comm/timer.h"
#include "comm/uart.h"
#include "kit/core/session_info.h"
#include "kit/core/text_helpers.h"
#include "kit/input/display_file.h"
#include "kit/input/line_editor.h"
#include "kit/session/kit_startup.h"
#include "kit/sysop/shell.h"
#include "kit/sysop/status_bar.h"
#include "kit/sysop/sysop_keys.h"
#include "kit/term/local_screen.h"
#include "kit/term/output_channel.h"
#include "platform/host/standard_output.h"
#include "platform/machine.h"
#include "platform/runtime/runtime.h"

namespace app {
namespace {

using kit::DoorWrite;
using kit::DoorWriteLn;

const char kTitleText[] = " mEMBRiX v1.o4 fOR pC-eXPRESS by quill of KOVALENT!    ";
constexpr uint8_t kFill = 250;  // the centred dot

// Every layer below the door, in the order each one's start-up expects: the
// port layer's exit procedure must run after the UART driver's, which must run
// after the kit's.
void StartLowerLayers(int argc, char** argv) {
  platform::StartMachine();
  comm::PortLayerStartup();
  comm::FossilStartup();
  comm::UartStartup();
  comm::TimerStartup();
  kit::ShellStartup();
  kit::SysopKeysStartup();
  kit::ResetLocalAnsi();
  kit::Session().TwoMinuteWarned = false;
  kit::SetCommandLine(argc, argv);
}

void RequireApplicationsPath() {
  // Without line 6 the record would go to standard output and be lost: refuse
  // before anything reaches the caller or the BBS's files.
  if (!Config().ApplicationsPath.empty()) return;
  platform::WriteStandardOutputLine("MEMBRIX.CFG names no applications file on line 6");
  platform::Halt(kNoApplicationsPathExitCode);
}

// Takes eleven rows of a cleared screen: a blank line, eight logo lines, the group line and an
// empty line. The form then starts on row 12, where kFormFields expects it; one line more or less
// here would part the input fields from their boxes.
void ShowLogo() {
  DoorWriteLn(" ");
  for (std::string_view line : artwork::kScreenLogo) DoorWriteLn(ShortString(line));
  DoorWrite("@X07        the apply for @X09");
  DoorWrite(Config().GroupName);
  DoorWriteLn("");
  DoorWriteLn("");
}

// Only the terminal's wrap moves to the next row, so the widths must add up. The first label takes
// columns 1 to 8, the bracket column 9 and the fill 10 to 37, which matches the first field, {10,
// 12, 28}.
void ShowForm() {
  for (const FormPiece& piece : kFormPieces) {
    if (!piece.label.empty()) {
      kit::DoorSetColor(kLabelColour);
      DoorWrite(ShortString(piece.label));
    }
    if (piece.boxWidth > 0) {
      kit::DoorSetColor(kBoxColour);
      DoorWrite(ShortString("[") + ShortString(std::size_t(piece.boxWidth), char(kFill)) + "]" +
                ShortString(std::size_t(piece.spacesAfter), ' '));
    }
  }
}

// Field i fills answers[i], and RecordLine::answer uses the same index, so reordering kFormFields
// means renumbering kRecordLines.
void ReadAnswers(std::array<ShortString, kFieldCount>& answers) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const FormField& field = kFormFields[i];
    kit::DoorGotoXY(field.column, field.row);
    kit::DoorSetColor(7);
    kit::DoorReadField(answers[i], field.width, false, false, kFill);
    // The finished answer is written over itself in the box colour.
    kit::DoorSetColor(kBoxColour);
    kit::DoorGotoXY(field.column, field.row);
    DoorWrite(answers[i]);
  }
}

// Turns 49 table entries into 59 lines: the logo entry becomes eight, the credit note two, the
// credit box three, and the others one each.
void AppendRecord(ApplicationsFile& file, const std::array<ShortString, kFieldCount>& answers) {
  for (const RecordLine& line : kRecordLines) {
    std::string text(line.text);
    if (line.answer >= 0) text += answers[std::size_t(line.answer)].view();
    if (line.art == RecordArt::kLogo) {
      for (std::string_view logo : artwork::kFileLogo) file.AddLine(logo);
    } else if (line.art == RecordArt::kCreditNote) {
      for (std::string_view credit : artwork::kCreditNote) file.AddLine(credit);
    } else if (line.art == RecordArt::kCreditBox) {
      for (std::string_view box : artwork::kCreditBox) file.AddLine(box);
    } else if (line.art == RecordArt::kGroupLine) {
      file.AddLine(text + std::string(Config().GroupName.view()) + "]");
    } else {
      file.AddLine(text);
    }
  }
  // A single flush hands over the whole record as one block, under one lock.
  file.Flush();
}

void ShowClosingScreen() {
  kit::DoorClearScreen();
  DoorWriteLn(ShortString(26, ' '));
  kit::DoorSetColor(7);
  DoorWriteLn("                KVT bRiNGS yOU tHiS eXCELLENT aPPLY dOOR!!.. ");
  kit::DoorSetColor(8);
  // The two side characters come off the width: 69 - 2 = 67 columns inside.
  constexpr std::size_t inner = artwork::kClosingLogoWidth - 2;
  DoorWriteLn(ShortString("\xC9") + ShortString(inner, '\xCD') + "\xBB");
  for (std::string_view text : artwork::kClosingLogoTexts)
    DoorWriteLn(ShortString("\xBA") + kit::PadText(ShortString(text), inner, ' ') + "\xBA");
  DoorWriteLn(ShortString("\xC8") + ShortString(inner, '\xCD') + "\xBC");
  kit::DoorSetColor(7);
  DoorWriteLn(ShortString(artwork::kClosingCredit));
  DoorWriteLn("");
}

}  // namespace

void RunDoor(int argc, char** argv) {
  StartLowerLayers(argc, argv);
  ReadAppConfig();
  RequireApplicationsPath();
  kit::KitStartup();

  kit::SessionInfo& s = kit::Session();
  s.StatusTitle = ShortString(" ") + kit::CenterText(kTitleText, 84, ' ');
  kit::StatusBarShow(9);

  kit::DoorClearScreen();
  kit::DoorNewLine();
  kit::DoorDisplayFile("DEMO", false);
  kit::DoorNewLine();
  // The form needs colour and cursor sequences, whatever the caller's terminal said.
  s.AnsiEnabled = true;

  ApplicationsFile file;
  file.Open(ApplicationsFileName());
  kit::DoorClearScreen();
  kit::DoorSetBackground(0);
  kit::DoorSetColor(8);
  // Two separator lines before the caller types anything: every started call leaves them.
  file.AddLine(" ");
  kit::DoorSetColor(8);
  file.AddLine(" ");
  file.Flush();
  // The separators are on disk before the long wait for answers. The lock is held only inside
  // Flush, so other nodes can append while this caller types.
  file.Reopen();

  ShowLogo();
  ShowForm();
  std::array<ShortString, kFieldCount> answers;
  ReadAnswers(answers);
  kit::DoorSetColor(3);
  AppendRecord(file, answers);
  // Closed before the closing screen, so a caller who hangs up there loses no answers.
  file.Close();

  ShowClosingScreen();
  platform::Halt(0);
}

}  // namespace app

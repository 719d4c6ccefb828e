#include "kit/sysop/status_bar.h"

#include "kit/core/session_info.h"
#include "kit/core/text_helpers.h"
#include "kit/term/local_screen.h"
#include "platform/console/crt.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/registers.h"

namespace kit {
namespace {

namespace crt = platform::crt;

constexpr int kBarWidth = 80;
constexpr uint8_t kBarRows = 2;
constexpr uint8_t kFirstWindowRow = kBarRows + 1;
constexpr uint8_t kRemovePage = 10;
constexpr char kCaret = '^';

constexpr uint8_t kVideoInt = 0x10;
constexpr uint8_t kSetCursorPosition = 0x02;

constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kColourBits = 0x0F;
constexpr uint8_t kHighestPlainColour = 15;

// Decimal megabytes: 1999999 bytes show as 1, and -1999999 as -1.
constexpr int32_t kBytesPerMb = 1000000;

// A space, two line characters and the kit's name and version in brackets;
// the brackets and the name in the highlight colour.
constexpr char kAboutLine[] =
    " \xC4\xC4^[ZORBEX^ Door Kit Version 2.67 -- doors for the PC-Express BBS software ^]^\xC4\xC4";

struct PageTexts {
  ShortString line1, line2;
};

// The help pages, fixed texts. On page 6 bytes 24, 26, 25 and 27 are the
// arrow glyphs, which the console shows as glyphs: it takes only 7, 8, 10
// and 13 for controls.
constexpr const char* kHelpPages[4][2] = {
    {" Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
     "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"},
    {" Shift: [^\x18^] Inc Time 1 Min    [^\x1A^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
     "        [^\x19^] Dec Time 1 Min    [^\x1B^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"},
    {" Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
     "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"},
    {" [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
     " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"},
};

ShortString Field(const ShortString& text, uint8_t width) { return PadText(text, width, ' '); }
ShortString Number(int32_t value, uint8_t width) { return NumberText(value, width); }
// Byte counts are signed; the quotient is truncated toward zero.
ShortString Megabytes(int32_t bytes) { return NumberText(bytes / kBytesPerMb, 5); }

// The padding keeps the blank between the brackets in place: with fields of 30, 30 and 45, both
// "Vip [ ]" and "Chat [ ]" have it in column 78. The markers are put at fixed positions, so a
// change of text or width here must be matched there.
PageTexts CallerPage(const PceDoorRecord& d) {
  return {" User [^" + Field(d.UserName(), 30) + "^][^" + Field(d.Location(), 30) + "^]  Vip [ ]",
          " Comment [^" + Field(d.Comment(), 45) + "^]  Help F5-F8   Chat [ ]"};
}

// The blank after "Kill User [" falls in column 62 at these widths, counting no carets, since they
// take no cell.
PageTexts CountersPage(const PceDoorRecord& d) {
  return {" LvL [^" + Number(d.SecurityLevel(), 3) + "^] UL(#/Mb) [^" + Number(d.Uploads(), 5) + "^/^" +
              Megabytes(d.UploadBytes()) + "^] Posted  [^" + Number(d.MsgsPosted(), 5) + "^] Calls [^" +
              Number(d.Calls(), 5) + "^]",
          " Min [^" + Number(MinutesLeft(), 3) + "^] DL(#/Mb) [^" + Number(d.Downloads(), 5) + "^/^" +
              Megabytes(d.DownloadBytes()) + "^] Recived [^" + Number(d.MsgsReceived(), 5) +
              "^] Kill User [ ]"};
}

// Eleven characters hold any signed 32-bit value, down to -2147483648, so these counts need no
// scaling.
PageTexts TransferPage(const PceDoorRecord& d) {
  return {" UL Week [^" + Number(d.UploadBytesWeek(), 11) + "^]      UL Month [^" + Number(d.UploadBytesMonth(), 11) +
              "^]      Byte Cred [^" + Number(d.ByteCredit(), 11) + "^]",
          " DL Week [^" + Number(d.DownloadBytesWeek(), 11) + "^]      DL Month [^" +
              Number(d.DownloadBytesMonth(), 11) + "^]      File Cred [^" + Number(d.FileCredit(), 11) + "^]"};
}

// Dates and times go in unpadded, so the text to their right shifts with their length.
PageTexts LinePage(const PceDoorRecord& d) {
  return {" Baud rate  [^" + Number(d.BaudRate(), 5) + "^] Top UL CPS [^" + Number(d.TopUploadCps(), 4) +
              "^] Lastdate [^" + d.LastDate() + "^] First date [^" + d.FirstDate() + "^]",
          " Lock rate [^" + Number(d.LockRate(), 6) + "^] Top DL CPS [^" + Number(d.TopDownloadCps(), 4) +
              "^] Lasttime [^" + d.LastTime() + "^] Birthdate  [^" + d.BirthDate() + "^]"};
}

// Pages 5 to 8 index the help table from 0, so page 5 takes entry 0. Page 9 reaches the default,
// the title and about line; StatusBarShow has already turned away other numbers.
PageTexts BuildPage(uint8_t page) {
  const SessionInfo& s = Session();
  switch (page) {
    case 1: return CallerPage(s.DoorRec);
    case 2: return CountersPage(s.DoorRec);
    case 3: return TransferPage(s.DoorRec);
    case 4: return LinePage(s.DoorRec);
    case 5:
    case 6:
    case 7:
    case 8: return {kHelpPages[page - 5][0], kHelpPages[page - 5][1]};
    default: return {s.StatusTitle, kAboutLine};
  }
}

// The markers are drawn over a page once its texts are on the bar.
void DrawMarkers(uint8_t page) {
  // Only flags that are set are drawn. A cleared flag loses its mark because the page text written
  // just before puts the blank back.
  const SessionInfo& s = Session();
  auto put = [&s](const StatusMarker& m) { StatusBarPut(m.colour, s.StatusBackColor, m.column, m.row, kMarkerDiamond); };
  if (page == 1) {
    if (s.DoorRec.VipFlag() != 0) put(kVipMarker);
    if (s.DoorRec.ChatFlag() != 0) put(kChatMarker);
  } else if (page == 2) {
    if (s.DoorRec.KillFlag() != 0) put(kKillMarker);
  }
}

// The one state the monochrome screen can show for each requested colour:
// black on grey keeps only blink; anything else becomes white on black.
void MapMonochrome(uint8_t& colour, uint8_t& background) {
  if (background == 7) {
    colour = colour <= 128 ? 0 : 128;
    return;
  }
  background = 0;
  if (colour <= 6) colour = 7;
  else if (colour >= 8 && colour <= 14) colour = 15;
  else if (colour >= 128 && colour <= 134) colour = 135;
  else if (colour >= 136 && colour <= 142) colour = 143;
}

// The driver keeps the window's edge counted from 0, while crt::Window counts from 1: 24 gives row
// 25. Reading it back keeps the bottom right in 43 and 50 line modes too.
uint8_t WindowBottomRow() { return uint8_t(crt::Crt().windMaxY + 1); }

}  // namespace

StatusBarState& StatusBar() {
  static StatusBarState state;
  return state;
}

// Clears only the saved cursor state; StatusBarOn, StatusPage and CaretToggle belong to the
// session and stay.
void ResetStatusBar() { StatusBar() = StatusBarState{}; }

void SetLocalColours(uint8_t colour, uint8_t background) {
  // Above 15, the low four bits are kept and blink is set: 31 becomes 143, and 135 stays 135.
  if (colour > kHighestPlainColour) colour = uint8_t((colour & kColourBits) | kBlinkBit);
  crt::TextColor(colour);
  crt::TextBackground(background);
}

// The place is relative to the current window, so a caller that moves the window's top must
// correct savedRow before restoring.
void SaveLocalCursor() {
  StatusBarState& bar = StatusBar();
  bar.savedColumn = uint8_t(crt::WhereX());
  bar.savedRow = uint8_t(crt::WhereY());
  bar.savedAttr = crt::Crt().textAttr;
}

void RestoreLocalCursor() {
  const StatusBarState& bar = StatusBar();
  // A place outside the window is ignored by the driver: the cursor stays.
  crt::GotoXY(bar.savedColumn, bar.savedRow);
  // The whole attribute byte goes back at once, which restores foreground, background and blink
  // together.
  crt::Crt().textAttr = bar.savedAttr;
}

// Asks the video BIOS directly because GotoXY counts from the window's corner and cannot reach the
// bar above it. The BIOS counts from 0, so column 1, row 1 goes out as 0, 0.
void SetScreenCursor(uint8_t column, uint8_t row) {
  platform::Registers r;
  r.set_ah(kSetCursorPosition);
  r.set_bh(0);  // display page 0
  r.set_dh(uint8_t(row - 1));
  r.set_dl(uint8_t(column - 1));
  platform::Intr(kVideoInt, r);
}

void StatusBarWriteLine(const ShortString& text) {
  SessionInfo& s = Session();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch != kCaret) {
      crt::WriteChar(uint8_t(ch));
      continue;
    }
    // With CaretToggle false a caret switches to the highlight colour, with true back to the
    // normal one. The state outlives the line, so each text needs an even number of carets or the
    // next starts inverted.
    SetLocalColours(s.CaretToggle ? s.StatusColor : s.StatusHighColor, s.StatusBackColor);
    s.CaretToggle = !s.CaretToggle;
  }
  // Wipes what a longer earlier line left to the right.
  crt::ClrEol();
}

void StatusBarDraw(const ShortString& line1, const ShortString& line2) {
  SessionInfo& s = Session();
  SaveLocalCursor();
  HideCursor();
  SetLocalColours(s.StatusColor, s.StatusBackColor);
  SetScreenCursor(1, 1);
  StatusBarWriteLine(line1);
  SetScreenCursor(1, 2);
  StatusBarWriteLine(line2);
  // Only the first draw moves the window; doing this on a redraw would shift the saved row by two
  // each time.
  if (!s.StatusBarOn) {
    // The window loses its top two rows without scrolling: the cursor keeps
    // its place on the screen, one that was on the bar's rows ends on row 3.
    crt::Window(1, kFirstWindowRow, kBarWidth, WindowBottomRow());
    // Screen row 5 becomes window row 3, the same place on the screen.
    StatusBar().savedRow = uint8_t(StatusBar().savedRow - kBarRows);
  }
  s.StatusBarOn = true;
  RestoreLocalCursor();
  ShowCursor();
}

void StatusBarPut(uint8_t colour, uint8_t background, uint8_t column, uint8_t row, const ShortString& text) {
  // Only the starting cell is checked, so the text must fit in the rest of its row.
  if (row < 1 || row > kBarRows || column < 1 || column > kBarWidth) return;
  if (Session().MonoScreen) MapMonochrome(colour, background);
  SaveLocalCursor();
  HideCursor();
  SetLocalColours(colour, background);
  SetScreenCursor(column, row);
  for (std::size_t i = 0; i < text.size(); ++i) crt::WriteChar(text.Byte(i));
  RestoreLocalCursor();
  ShowCursor();
}

void StatusBarRemove() {
  SessionInfo& s = Session();
  if (!s.StatusBarOn) return;
  SaveLocalCursor();
  HideCursor();
  // The window has to cover rows 1 and 2 before GotoXY can reach them for clearing.
  crt::Window(1, 1, kBarWidth, WindowBottomRow());
  // In the door's own colours, not the bar's: the rows become door screen again.
  for (int row = 1; row <= kBarRows; ++row) {
    crt::GotoXY(1, row);
    crt::ClrEol();
  }
  // The reverse of the draw's correction: window row 3 becomes row 5.
  StatusBar().savedRow = uint8_t(StatusBar().savedRow + kBarRows);
  s.StatusBarOn = false;
  RestoreLocalCursor();
  ShowCursor();
}

void StatusBarShow(uint8_t page) {
  if (page == kRemovePage) {
    StatusBarRemove();
    return;
  }
  if (page < 1 || page > 9) return;
  PageTexts texts = BuildPage(page);
  StatusBarDraw(texts.line1, texts.line2);
  DrawMarkers(page);
  // Stored only for a page that was drawn; removing the bar leaves the last page number in place.
  Session().StatusPage = page;
}

}  // namespace kit

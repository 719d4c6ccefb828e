/*
 * Brings a door from its argument list to a running session, local or remote. KitStartup installs
 * the exit handler, saves the screen state, has ParseCommandLine fill the shared Session() record,
 * and then opens the caller's port or settles on local operation. The arguments sit in one static
 * list that SetCommandLine must fill first; both passes walk it, one before the session files are
 * read and one after. A bad argument or a request for help ends the program inside the first pass.
 */
#include "kit/session/kit_startup.h"

#include "kit/core/session_files.h"
#include "kit/core/session_info.h"
#include "kit/core/text_helpers.h"
#include "kit/session/port_startup.h"
#include "kit/session/termination.h"
#include "kit/term/local_screen.h"
#include "platform/console/crt.h"
#include "platform/console/video.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"

namespace kit {
namespace {

struct StartupState {
  std::vector<ShortString> arguments;
};
StartupState& Startup() {
  static StartupState state;
  return state;
}

constexpr char kRule = char(196);
constexpr std::string_view kAboutText = "[ ZORBEX BBS door kit v2.67 ]";
constexpr std::size_t kColourFieldMax = 10;

// The colours a BBS configuration would have given: the four code colours,
// then the sysop's and the caller's chat colours, as text attributes.
constexpr uint8_t kDefaultCodeColours[4] = {7, 9, 15, 1};
constexpr uint8_t kDefaultSysopChatColour = 14;
constexpr uint8_t kDefaultUserChatColour = 11;

void Line(std::string_view text) { platform::WriteStandardOutputLine(text); }

// Needs an argument of at least two characters, which PassOne has checked by the time either pass
// calls this. "/n3" gives 'N'.
char SwitchLetter(const ShortString& argument) {
  char letter = argument[1];
  return letter >= 'a' && letter <= 'z' ? char(letter - 'a' + 'A') : letter;
}

void PassOne() {
  SessionInfo& s = Session();
  for (const ShortString& argument : CommandLine()) {
    // The length test comes first, so an empty argument is never indexed. "D" and "/" both end
    // here with code 1.
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) ArgumentError(1);
    switch (SwitchLetter(argument)) {
      // Needs no break, because ShowSwitchHelp does not return.
      case '?': ShowSwitchHelp();
      case 'D':
        s.NoDirectVideo = true;
        platform::crt::Crt().directVideo = false;
        break;
      case 'N':
        // The digit comes right after the letter: -N3 or /n3.
        if (argument.size() > 3) ArgumentError(2);
        // In "-N3" the digit is at index 2; "-N12" has four characters and has already ended with
        // code 2.
        s.Node = uint8_t(TextToNumber(argument.substr(2, 1)));
        break;
      case 'Q': s.QuietMode = true; break;
      // The second pass's letters land here, and so do unknown ones, which are ignored.
      default: break;
    }
  }
}

void PassTwo() {
  SessionInfo& s = Session();
  for (const ShortString& argument : CommandLine()) {
    switch (SwitchLetter(argument)) {
      case 'A': s.AnsiEnabled = false; break;
      case 'C':
        s.CarrierCheck = false;
        // This flag is the lasting one: PortStartup sets CarrierCheck afresh from it for a remote
        // call.
        s.NoCarrierCheck = true;
        break;
      case 'L': s.LocalMode = true; break;
      case 'T': s.TimeLimitOn = false; break;
      // The local screen is always drawn by the kit's own ANSI interpreter.
      case 'I': break;
      default: break;
    }
  }
}

ShortString ColourSequence(uint8_t attribute) {
  ShortString sequence = ForegroundSgr(attribute) + "m";
  // The closing "m" is the last character, so a text over the limit would lose it first.
  sequence.Truncate(kColourFieldMax);
  return sequence;
}

}  // namespace

void FillDefaultColours(PceConfigRecord& config) {
  // Numbers run from 1 and the table from 0: number 1 gets attribute 7, number 4 gets attribute 1.
  for (int number = 1; number <= 4; ++number)
    config.SetCodeColor(number, ColourSequence(kDefaultCodeColours[number - 1]));
  config.SetSysopChatColor(ColourSequence(kDefaultSysopChatColour));
  config.SetUserChatColor(ColourSequence(kDefaultUserChatColour));
}

// The bound is repeated in the header's declaration, so a new switch changes both.
const SwitchHelp SwitchHelpLines[9] = {
    {'A', " -A  Force no ANSI color switch"},
    {'C', " -C  Force no carrier checking switch"},
    {'D', " -D  Force no direct screen writes switch"},
    {'L', " -L  Force local mode switch"},
    {'I', " -I  Force internal ansi emulation switch"},
    {'N', " -N  Node number switch"},
    {'T', " -T  Time limit override switch"},
    {'Q', " -Q  Local quiet mode switch"},
    {'?', " -?  This help screen switch"},
};

void SetCommandLine(int argc, char** argv) {
  std::vector<ShortString> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  SetCommandLine(std::move(arguments));
}

void SetCommandLine(std::vector<ShortString> arguments) { Startup().arguments = std::move(arguments); }

// Refers to the live list, so it must not be replaced while a pass is walking it.
const std::vector<ShortString>& CommandLine() { return Startup().arguments; }

void ShowSwitchHelp() {
  Line("");
  Line(" Valid command line switches for all doors written with ZORBEX Version 2.67");
  Line("");
  for (const SwitchHelp& help : SwitchHelpLines) Line(help.text);
  Line("");
  ShortString about(" ");
  // One space, 25 rule characters, the 29 of the title and 24 more make 79 columns, which stays
  // within an 80-column line.
  about += ShortString(25, kRule);
  about += kAboutText;
  about += ShortString(24, kRule);
  Line(about.view());
  platform::Halt(0);
}

void ArgumentError(uint8_t code) {
  Line("");
  Line("ZORBEX 2.67: Abnormal termination.");
  ShortString error("ERROR #");
  error += NumberText(code, 0);
  error += ' ';
  if (code == 1) error += "Unknown or incorrect argument on command line.";
  if (code == 2) error += "Invalid or missing value in -N:x. \"x\" should be 0..9";
  Line(error.view());
  Line("");
  Line("Use /? or -? for help with command line switches...");
  Line("");
  platform::Halt(code);
}

void ParseCommandLine() {
  PassOne();
  LocateBbsDir();
  ReadDoorFile();
  ReadConfigFile();
  PassTwo();
}

void KitStartup() {
  SessionInfo& s = Session();
  platform::RuntimeState& rt = platform::Runtime();
  // Saved before it is replaced; the other way round, KitExitHandler would put itself back as its
  // own predecessor.
  s.PrevExitHandler = rt.exitProc;
  rt.exitProc = KitExitHandler;

  // KitExitHandler restores both values, so they are noted before ParseCommandLine, which may end
  // the program.
  s.SavedTextAttr = platform::crt::Crt().textAttr;
  s.SavedVideoMode = uint8_t(platform::VideoMode());
  if (s.SavedVideoMode == platform::crt::kModeMono) s.MonoScreen = true;

  ParseCommandLine();

  if (s.MonoScreen) {
    s.StatusBackColor = 15;
    s.StatusColor = 0;
    s.StatusHighColor = 0;
  }
  // A door without both session files always runs locally.
  if (!s.DoorFileLoaded || !s.ConfigFileLoaded) {
    s.LocalMode = true;
    s.CarrierCheck = false;
  }
  if (s.LocalMode) {
    s.CarrierCheck = false;
  } else {
    // Returns only with the port open; a failure ends the program there.
    PortStartup();
  }
  // The exit handler writes ConfigRec back only if its file was loaded, so these defaults stay in
  // memory.
  if (!s.ConfigFileLoaded) FillDefaultColours(s.ConfigRec);
}

}  // namespace kit

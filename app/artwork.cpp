/*
 * Holds the door's fixed texts as constant data without any logic. The screen texts go out through
 * the kit and the file texts go as plain lines into the application record, which is why the logo
 * exists twice. Line counts and widths matter here, because the form's field positions and the
 * closing box are laid out around them.
 */
#include "app/artwork.h"

namespace app::artwork {

// Stored length is not shown width: the last line has 105 characters, of which seven colour codes
// take 28, leaving 77 columns. An added or wrapped line would push the form below its field
// positions.
const std::array<std::string_view, 8> kScreenLogo = {
    "@X09          _   __  ____  __      __  ___   __    _____  __   _  _____         ",
    "@X09         | | / / / __ \\ \\ \\    / / / _ \\ | |   | ____||  \\ | ||_   _|        ",
    "@X09         | |/ / | |  | | \\ \\  / / | |_| || |   | |__  |   \\| |  | |          ",
    "@X01         |   <  | |  | |  \\ \\/ /  |  _  || |   |  __| | |\\   |  | |          ",
    "@X01         | |\\ \\ | |__| |   \\  /   | | | || |__ | |___ | | \\  |  | |          ",
    "@X01         |_| \\_\\ \\____/     \\/    |_| |_||____||_____||_|  \\_|  |_|          ",
    "@X08   ------------------------------------------------------------------------  ",
    "@X08   -=[ @X09kOVALENT@X08 ]=-   @X07mEMBRiX v1.o4 aPPLY dOOR fOR pC-eXPRESS@X08   -=[ @X09kVT@X08 ]=-  ",
};

// Plain on purpose: AddLine copies text unchanged, so colour codes would end up in the file.
const std::array<std::string_view, 8> kFileLogo = {
    "         _   __  ____  __      __  ___   __    _____  __   _  _____         ",
    "        | | / / / __ \\ \\ \\    / / / _ \\ | |   | ____||  \\ | ||_   _|        ",
    "        | |/ / | |  | | \\ \\  / / | |_| || |   | |__  |   \\| |  | |          ",
    "        |   <  | |  | |  \\ \\/ /  |  _  || |   |  __| | |\\   |  | |          ",
    "        | |\\ \\ | |__| |   \\  /   | | | || |__ | |___ | | \\  |  | |          ",
    "        |_| \\_\\ \\____/     \\/    |_| |_||____||_____||_|  \\_|  |_|          ",
    "  ------------------------------------------------------------------------  ",
    "   -=[ kOVALENT ]=-   mEMBRiX v1.o4 aPPLY dOOR fOR pC-eXPRESS   -=[ kVT ]=- ",
};

const std::array<std::string_view, 2> kCreditNote = {
    "              this apply door was coded by quill of kOVALENT... ",
    "              zORBEX and mEMBRiX: (c) kOVALENT, rEMiXED",
};

const std::array<std::string_view, 3> kCreditBox = {
    "+----------------------------------------------------------------------------+",
    "| cODE: quill of kOVALENT              aRT: kOVALENT / mEMBRiX v1.o4         |",
    "+----------------------------------------------------------------------------+",
};

// Each text must fit the 67 columns between the box's borders.
const std::array<std::string_view, 5> kClosingLogoTexts = {
    "",
    "  m E M B R i X   v1.o4   -   tHE aPPLY dOOR fOR pC-eXPRESS",
    "  \xDB\xDB\xDB\xDB  kOVALENT  \xDB\xDB\xDB\xDB",
    "  tHANX fOR aPPLYiNG, yOUR aPPLiCATiON iS iN tHE sYSOP'S hANDS",
    "",
};

const std::string_view kClosingCredit =
    "  mEMBRiX v1.o4 cODED bY quill oF kOVALENT uSiNG tHE zORBEX 2.67 kIT ";

}  // namespace app::artwork

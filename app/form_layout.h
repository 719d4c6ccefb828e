// The membership form and the applications record, as data.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace app {
constexpr uint8_t kLabelColour = 9;  // light blue
constexpr uint8_t kBoxColour = 8;    // dark grey
// The form is written without line ends: every row is 80 characters, so the
// caller's terminal wraps after column 80 (row 21 ends at column 78).
struct FormPiece {
  std::string_view label;  // in the label colour
  int boxWidth;            // a box of that many fill characters in brackets, 0 for none
  int spacesAfter;         // spaces after the box, in the box colour
};
inline constexpr std::array<FormPiece, 19> kFormPieces = {{
    // row 12
    {"hANDLE: ", 28, 0},
    {" rEALNAME: ", 29, 0},
    // row 13
    {"aDDRESS: ", 27, 0},
    {" ziPCODE: ", 4, 1},
    {"hOMEPHONE: ", 12, 0},
    // row 14
    {"wHAT aRE yOU aPPLYiNG fOR: ", 51, 0},
    // row 15
    {"wHY dO yOU wANNA bECOME a mEMBER?: ", 43, 0},
    // row 16
    {"nAME sOME rEFERENCES: ", 56, 0},
    // row 17
    {"yEARS mODEMiNG: ", 2, 1},
    {" aGE: ", 2, 49},
    // row 18
    {"nAME sOME bOARDS yOU viSiT: ", 50, 0},
    // row 19
    {"sAY wHAT tHiS eXPRESiONS sTAND fOR:                                             ", 0, 0},
    // row 20
    {"QRB: ", 17, 1},
    {" V0X: ", 17, 1},
    {" WREN: ", 17, 1},
    {"  ", 0, 0},
    // row 21
    {"MVK: ", 17, 1},
    {" JTQ: ", 17, 1},
    {" KVT:  ", 17, 1},
}};

struct FormField {
  uint8_t column, row, width;  // the field's first fill character
};
constexpr std::size_t kFieldCount = 17;
inline constexpr std::array<FormField, kFieldCount> kFormFields = {{
    {10, 12, 28},  // handle
    {51, 12, 29},  // real name
    {11, 13, 27},  // address
    {50, 13, 4},  // zip code
    {68, 13, 12},  // home phone
    {29, 14, 51},  // what the caller applies for
    {37, 15, 43},  // why the caller wants to become a member
    {24, 16, 56},  // references
    {18, 17, 2},  // years of modeming
    {29, 17, 2},  // age
    {30, 18, 50},  // boards the caller visits
    {7, 20, 17},  // quiz QRB
    {33, 20, 17},  // quiz V0X
    {60, 20, 17},  // quiz WREN
    {7, 21, 17},  // quiz MVK
    {33, 21, 17},  // quiz JTQ
    {60, 21, 17},  // quiz KVT
}};

// What a line of the record holds besides its text.
enum class RecordArt { kNone, kLogo, kCreditNote, kGroupLine, kCreditBox };
struct RecordLine {
  std::string_view text;
  int answer;  // index of the answer written right after the text, -1 for none
  RecordArt art = RecordArt::kNone;
};
// The application record: 59 lines once the logo, credit note and box are laid out.
inline constexpr std::array<RecordLine, 49> kRecordLines = {{
    {"                                 KOVALENT pRESENTS!", -1},
    {"", -1},
    {"", -1, RecordArt::kLogo},
    {"", -1},
    {"", -1},
    {"                      \"THE APPLY PROGRAM FOR EVERY GROUP\"", -1},
    {"", -1},
    {"", -1},
    {"", -1, RecordArt::kCreditNote},
    {"", -1},
    {"", -1},
    {"", -1},
    {"[HERE iS ANOTHER FOOL APPLYiNG FOR ", -1, RecordArt::kGroupLine},
    {"", -1},
    {"hANDLE   : ", 0},
    {"rEAL nAME: ", 1},
    {"aDDRESS  : ", 2},
    {"ziP cODE : ", 3},
    {"hOMEPHONE: ", 4},
    {"", -1},
    {"wHAT aRE yOU aPPLYiNG fOR:", -1},
    {"# ", 5},
    {"", -1},
    {"wHY dO yA wANNA bECOME a mEMBER?:", -1},
    {"# ", 6},
    {"", -1},
    {"nAME sOME rEFERENCES:", -1},
    {"# ", 7},
    {"", -1},
    {"yEARS mODEMiNG: ", 8},
    {"yOUR aGE      : ", 9},
    {"", -1},
    {"nAME sOME bOARDS yOU viSiT:", -1},
    {"#: ", 10},
    {"", -1},
    {"", -1},
    {"wHAT dO tHESE eXPRESiONS sTAND fOR:", -1},
    {"", -1},
    {"QRB  : ", 11},
    {"V0X  : ", 12},
    {"WREN : ", 13},
    {"MVK  : ", 14},
    {"JTQ  : ", 15},
    {"KVT  : ", 16},
    {"", -1},
    {"", -1},
    {"", -1},
    {"", -1},
    {"", -1, RecordArt::kCreditBox},
}};

}  // namespace app

// The door's artwork: logo, credits and closing screen. Their content is the
// author's; their sizes are what the form and the applications file rely on:
// screen logo lines show 77 columns, the file's logo lines are 76 characters,
// the credit note 64 and 55, the credit box 78 wide, the closing logo and its
// credit line 69.
#pragma once

#include <array>
#include <string_view>

namespace app::artwork {

// Rows 2 to 9 of the logo screen, coloured with at-codes.
extern const std::array<std::string_view, 8> kScreenLogo;
// The same logo in the applications file, plain.
extern const std::array<std::string_view, 8> kFileLogo;
extern const std::array<std::string_view, 2> kCreditNote;
extern const std::array<std::string_view, 3> kCreditBox;
// The closing screen's logo: a double-lined box of 69 columns around these texts.
extern const std::array<std::string_view, 5> kClosingLogoTexts;
constexpr int kClosingLogoWidth = 69;
extern const std::string_view kClosingCredit;

}  // namespace app::artwork

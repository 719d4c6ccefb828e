#include "kit/term/local_screen.h"

namespace kit {

const char AnsiColourDigits[9] = "04261537";

namespace {

constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kIntensityBit = 0x08;

}  // namespace

ShortString ForegroundSgr(uint8_t attribute) {
  ShortString sgr = "\x1b[";
  if (attribute & kBlinkBit) {
    sgr += "5;";
    attribute = uint8_t(attribute - kBlinkBit);
  } else {
    sgr += "0;";
  }
  if (attribute > 7) {
    sgr += "1;";
    attribute = uint8_t(attribute - kIntensityBit);
  }
  sgr += '3';
  sgr += AnsiColourDigits[attribute & 7];
  return sgr;
}

ShortString BackgroundSgr(uint8_t colour) {
  ShortString sgr = "\x1b[4";
  sgr += AnsiColourDigits[colour & 7];
  return sgr;
}

}  // namespace kit

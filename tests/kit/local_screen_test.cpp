#include "kit/term/local_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace kit {
namespace {

TEST(LocalScreenSgr, ForegroundAndBackground) {
  struct Case {
    uint8_t attribute;
    const char* expected;
  } foreground[] = {
      {0, "\x1b[0;30"},   {1, "\x1b[0;34"},   {4, "\x1b[0;31"},    {6, "\x1b[0;33"},   {7, "\x1b[0;37"},
      {8, "\x1b[0;1;30"}, {9, "\x1b[0;1;34"}, {14, "\x1b[0;1;33"}, {15, "\x1b[0;1;37"},
      {128, "\x1b[5;30"}, {129, "\x1b[5;34"}, {135, "\x1b[5;37"},  {136, "\x1b[5;1;30"}, {143, "\x1b[5;1;37"},
  };
  for (const auto& c : foreground) EXPECT_EQ(ForegroundSgr(c.attribute), c.expected) << int(c.attribute);
  const char* background[8] = {"\x1b[40", "\x1b[44", "\x1b[42", "\x1b[46",
                               "\x1b[41", "\x1b[45", "\x1b[43", "\x1b[47"};
  for (uint8_t colour = 0; colour < 8; ++colour) EXPECT_EQ(BackgroundSgr(colour), background[colour]) << int(colour);
}

}  // namespace
}  // namespace kit

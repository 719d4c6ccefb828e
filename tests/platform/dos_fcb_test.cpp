/*
 * Runs function 29h of int 21h over a table of texts and checks the file control block it fills.
 * For each case the text goes to kText:0 and the block to kFcb:0, DS:SI and ES:DI point at them,
 * and afterwards AL, the drive byte, the eleven name characters and the advance of SI are
 * compared.
 */
#include "platform/dos/dos_fcb.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos.h"

namespace platform::dos {
namespace {

TEST(DosFcbTest, ParseFileNameIntoAControlBlock) {
  ResetMemory();
  ResetInterrupts();
  StartDos();
  constexpr uint16_t kText = 0x9000, kFcb = 0x9100;
  struct Case {
    std::string text;
    uint8_t options;
    uint8_t al;
    uint8_t drive;
    std::string eleven;
    int consumed;
  };
  // In "verylongname.text" the name is cut to eight characters and the extension to three, yet SI
  // still passes all 17.
  const Case cases[] = {
      {"readme.txt rest", 0x01, 0x00, 0, "README  TXT", 10},
      {"  /c dir", 0x01, 0x00, 0, "           ", 2},  // a switch ends the name at once
      {"c:*.bat", 0x01, 0x01, 3, "????????BAT", 7},
      {"a?c.d", 0x00, 0x01, 0, "A?C     D  ", 5},
      {"verylongname.text", 0x01, 0x00, 0, "VERYLONGTEX", 17},
      {"q:x", 0x01, 0xFF, 17, "X          ", 3},
      {"", 0x01, 0x00, 0, "           ", 0},
      {";file", 0x01, 0x00, 0, "FILE       ", 5},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i <= c.text.size(); ++i) PokeByte(kText, uint16_t(i), i < c.text.size() ? uint8_t(c.text[i]) : 0);
    // A byte the call leaves alone stays 0x55, so it cannot pass for a blank or a zero.
    for (uint16_t i = 0; i < 37; ++i) PokeByte(kFcb, i, 0x55);
    Registers r;
    r.ax = uint16_t(0x2900 | c.options);
    r.ds = kText;
    r.si = 0;
    r.es = kFcb;
    r.di = 0;
    Intr(0x21, r);
    std::string eleven;
    for (uint16_t i = 1; i <= 11; ++i) eleven += char(PeekByte(kFcb, i));
    EXPECT_EQ(r.al(), c.al) << c.text;
    EXPECT_EQ(PeekByte(kFcb, 0), c.drive) << c.text;
    EXPECT_EQ(eleven, c.eleven) << c.text;
    EXPECT_EQ(r.si, c.consumed) << c.text;
  }
}

}  // namespace
}  // namespace platform::dos

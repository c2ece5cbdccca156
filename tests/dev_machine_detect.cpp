// INT 11h, 12h, 14h and 17h: fixed equipment word and memory size, and the absent serial
// ports and printer that return with nothing changed.
#include <gtest/gtest.h>

#include "GuestFixture.h"

namespace {
class MachineDetective : public TGuestTest {};

TEST_F(MachineDetective, AnswersByVectorWhateverAHHolds) {
  struct {
    uint8_t Vector;
    uint16_t Ax, WantAx;
  } cases[] = {
      {0x11, 0x0000, 0x0021}, {0x11, 0xFF33, 0x0021}, {0x12, 0x0000, 0x027F},
      {0x12, 0x8800, 0x027F}, {0x14, 0x0000, 0x0000}, {0x14, 0x00E3, 0x00E3},
      {0x17, 0x0200, 0x0200},
  };
  for (const auto& c : cases) {
    regs().ax = c.Ax;
    regs().dx = 0x1357;
    regs().bx = 0x2468;
    cpu().setFlagsWord(0x0ED5);
    const uint16_t flags = cpu().getFlagsWord();
    ASSERT_TRUE(interrupt(c.Vector)) << int(c.Vector);
    EXPECT_EQ(regs().ax, c.WantAx) << int(c.Vector);
    EXPECT_EQ(regs().dx, 0x1357) << int(c.Vector);
    EXPECT_EQ(regs().bx, 0x2468) << int(c.Vector);
    EXPECT_EQ(cpu().getFlagsWord(), flags) << int(c.Vector);
  }
}

TEST_F(MachineDetective, WritesNothingIntoTheBiosDataArea) {
  machine();
  std::vector<uint8_t> before(mem() + 0x400, mem() + 0x500);
  for (const uint8_t vector : {0x11, 0x12}) ASSERT_TRUE(interrupt(vector));
  EXPECT_EQ(std::vector<uint8_t>(mem() + 0x400, mem() + 0x500), before);
}
}  // namespace

// INT 1Ah and the tick count: start-up from the host's local time, time and date in BCD,
// the midnight flag, and the unhandled-function report.
#include <gtest/gtest.h>

#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassRealTimeClock.h"

namespace {
class RealTimeClock : public TGuestTest {
 protected:
  void SetUp() override {
    Scope.Host.Time.Year = 2024;
    Scope.Host.Time.Month = 3;
    Scope.Host.Time.Day = 15;
    Scope.Host.Time.Hour = 12;
    Scope.Host.Time.Minute = 0;
    Scope.Host.Time.Second = 0;
    // Counting these would put the start about 18 ticks later, enough to miss the 786521 expected
    // for noon.
    Scope.Host.Time.Milliseconds = 999;  // ignored
  }
  uint32_t ticks() {
    // The low word comes first in memory. The cast keeps the shift unsigned, since a promoted high
    // word of 8000h or more would not fit an int.
    return board().readWord(ClockTickCountAddr) |
           static_cast<uint32_t>(board().readWord(ClockTickCountAddr + 2)) << 16;
  }
  // AH carries the function number. A failed assertion here returns only from this helper, so the
  // calling test still runs on.
  void call(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
    regs().ax = ax;
    regs().cx = cx;
    regs().dx = dx;
    ASSERT_TRUE(interrupt(0x1A));
  }
};

TEST_F(RealTimeClock, StartsFromTheHostTimeOfDay) {
  machine();
  EXPECT_EQ(ticks(), 786521u);
  EXPECT_EQ(board().readByte(ClockMidnightAddr), 0);
  // CF, CX and DX start with the opposite of what is expected, so the values checked below must
  // come from the handler.
  cpu().setCF(1);
  call(0x0200, 0xFFFF, 0xFFFF);
  EXPECT_EQ(regs().cx, 0x1200);
  EXPECT_EQ(regs().dx, 0x0000);
  EXPECT_EQ(cpu().getCF(), 0);
}

TEST_F(RealTimeClock, TimeConversionsRoundToNearest) {
  struct {
    uint8_t Hour, Minute, Second;
    uint32_t Ticks;
  } cases[] = {
      {0, 0, 0, 0},          {8, 30, 15, 557392}, {12, 0, 0, 786521},
      {23, 59, 59, 1573025}, {0, 0, 1, 18},  // 18.2065 ticks
  };
  for (const auto& c : cases) {
    cpu().setCF(1);
    // Hour goes in CH, minute in CL, second in DH: 8:30:15 is CX = 0830h, DX = 1500h.
    call(0x0300, encodeBCD(c.Hour) << 8 | encodeBCD(c.Minute), encodeBCD(c.Second) << 8);
    EXPECT_EQ(ticks(), c.Ticks) << int(c.Hour) << ":" << int(c.Minute) << ":" << int(c.Second);
    EXPECT_EQ(cpu().getCF(), 0);
    // Reading back needs rounding too: 00:00:01 is stored as 18 ticks, which is 0.989 s and would
    // truncate to second 0.
    call(0x0200);
    EXPECT_EQ(regs().ch, encodeBCD(c.Hour));
    EXPECT_EQ(regs().cl, encodeBCD(c.Minute));
    EXPECT_EQ(regs().dh, encodeBCD(c.Second));
    EXPECT_EQ(regs().dl, 0);
  }
}

// The midnight flag (set by the BIOS's INT 8 handler, tests/e2e_timer.cpp) is given once
// by function 00h and cleared.
TEST_F(RealTimeClock, ReadingTheCountTakesTheMidnightFlag) {
  machine();
  board().writeByte(ClockMidnightAddr, 1);
  call(0x0000, 0xFFFF, 0xFFFF);
  EXPECT_EQ(regs().al, 1);
  // CX is the high word: noon's 786521 is 000C0059h, so CX = 000Ch and DX = 0059h.
  EXPECT_EQ(regs().cx << 16 | regs().dx, ticks());
  call(0x0000);
  EXPECT_EQ(regs().al, 0);
}

TEST_F(RealTimeClock, SettingTheCountClearsTheMidnightFlagAndLeavesFlags) {
  machine();
  board().writeByte(ClockMidnightAddr, 1);
  // CF is set beforehand because this function must leave it alone, while functions 02h to 04h
  // clear it.
  cpu().setCF(1);
  call(0x0100, 0x0012, 0x3456);
  EXPECT_EQ(ticks(), 0x00123456u);
  EXPECT_EQ(board().readByte(ClockMidnightAddr), 0);
  EXPECT_EQ(cpu().getCF(), 1);
}

TEST_F(RealTimeClock, DateReadAndYearSet) {
  cpu().setCF(1);
  call(0x0400);
  EXPECT_EQ(regs().cx, 0x2024);
  EXPECT_EQ(regs().dx, 0x0315);
  EXPECT_EQ(cpu().getCF(), 0);
  struct {
    uint16_t Set, Want;
  } cases[] = {{0x2031, 0x2031}, {0x1999, 0x1999}, {0x2000, 0x2000}};
  for (const auto& c : cases) {
    call(0x0500, c.Set, 0x1231);  // month and day are not taken
    call(0x0400);
    EXPECT_EQ(regs().cx, c.Want) << std::hex << c.Set;
    EXPECT_EQ(regs().dx, 0x0315) << std::hex << c.Set;
  }
}

TEST_F(RealTimeClock, AlarmIsRefused) {
  cpu().setCF(0);
  call(0x0600);
  EXPECT_EQ(cpu().getCF(), 1);
}

TEST_F(RealTimeClock, FunctionsFrom07hAreReportedAndHaltTheProcessor) {
  machine();
  // Counted after the machine exists, so messages from its creation do not matter.
  const auto messagesBefore = Scope.Host.messages().size();
  regs().ax = 0x0700;
  // The byte after INT 1Ah is INC AX. AX still being 0700h below shows that execution stopped
  // before it.
  EXPECT_FALSE(run({0xCD, 0x1A, 0x40}));
  EXPECT_TRUE(machine().processorHalted());
  EXPECT_EQ(regs().ax, 0x0700);
  EXPECT_TRUE(Scope.Log.has(LogUnhandled, "RealTimeClock Unhandle some INTs"));
  EXPECT_EQ(Scope.Host.messages().size(), messagesBefore);  // logged only
}

TEST(ClockBCD, EncodeAndDecode) {
  struct {
    int32_t Value;
    uint8_t Bcd;
  } encodes[] = {{0, 0x00},  {1, 0x01},  {9, 0x09},   {10, 0x10},
                 {59, 0x59}, {99, 0x99}, {100, 0x00}, {-1, 0x00}};
  for (const auto& c : encodes) EXPECT_EQ(encodeBCD(c.Value), c.Bcd) << c.Value;
  struct {
    uint8_t Bcd;
    int32_t Value;
  } decodes[] = {{0x00, 0}, {0x42, 42}, {0x99, 99}, {0x1A, 20}, {0xFF, 165}};
  for (const auto& c : decodes) EXPECT_EQ(decodeBCD(c.Bcd), c.Value) << int(c.Bcd);
}
}  // namespace

// The timer interrupt end to end, on the built firmware with machine time moved by the
// test: the BIOS's INT 8 handler counts ticks and starts the day again at midnight, and the
// guest program tests/guest/timer.asm (INT 1Ch hooked and chained, INT 8 taken over at
// 1 kHz, counter 0 read back) passes every check.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "E2EMachine.h"

namespace {

// A boot sector that waits for interrupts: sti; hlt; jmp $-1.
std::vector<uint8_t> idleBoot() {
  std::vector<uint8_t> disk(512, 0);
  const uint8_t code[] = {0xFB, 0xF4, 0xEB, 0xFD};
  std::copy(std::begin(code), std::end(code), disk.begin());
  disk[510] = 0x55;
  disk[511] = 0xAA;
  return disk;
}

uint32_t ticks(TE2EMachine& m) {
  return m.board().readWord(0x46C) | static_cast<uint32_t>(m.board().readWord(0x46E)) << 16;
}

TEST(TimerInterrupt, TheBiosCountsTicksAndStartsTheDayAgainAtMidnight) {
  TE2EMachine m(idleBoot());
  const uint32_t start = ticks(m);
  ASSERT_TRUE(m.tick(3));
  EXPECT_EQ(ticks(m), start + 3);
  // The last tick of the day: 1800AFh becomes 1800B0h, which is 0 of the next day.
  m.board().writeWord(0x46C, 0x00AF);
  m.board().writeWord(0x46E, 0x0018);
  m.Now.fetch_add(TE2EMachine::TickNs + 1);
  ASSERT_TRUE(m.runUntil([&] { return ticks(m) != 0x1800AF; }, 100'000));
  EXPECT_EQ(ticks(m), 0u);
  EXPECT_EQ(m.board().readByte(0x470), 1) << "the midnight flag";
  ASSERT_TRUE(m.tick());
  EXPECT_EQ(ticks(m), 1u);
}

TEST(TimerInterrupt, TheTimerGuestPassesWithMachineTimeMovedByHand) {
  const std::vector<uint8_t> program = readBuiltFile("tests/guest/timer.bin");
  ASSERT_EQ(program.size(), 512u) << "tests/guest/timer.bin was not built";
  TE2EMachine m(program);
  // A millisecond of machine time per 500 instructions at most (a spin that reads the
  // counter sees it move), less when the guest waits in HLT.
  for (int ms = 0; ms < 5000; ++ms) {
    if (ms % 64 == 0 && m.screen().find("TIMER DONE") != std::string::npos) break;
    m.Now.fetch_add(1'000'000);
    for (int i = 0; i < 500; ++i) {
      m.cpu().step();
      if (m.cpu().FHaltWait) break;
    }
  }
  const std::string screen = m.screen();
  for (const char* check : {"1CH ok", "STOP ok", "BACK ok", "READ ok", "TIMER DONE"})
    EXPECT_NE(screen.find(check), std::string::npos) << check << "\n" << screen;
}

}  // namespace

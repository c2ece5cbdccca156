// The 8253 timer and the 8259A interrupt controller as a guest programs them, with machine
// time moved by hand: what a counter reads in each mode and access mode, the latch, a count
// that takes over at the end of the period, the speaker gate and output at port 61h, IRQ0
// at the programmed rate through the controller, and the controller's own programming
// (vector base, mask, IRR/ISR reads, EOI, priority).
#include <gtest/gtest.h>

#include <vector>

#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassInterruptController.h"
#include "ObjectPlugIn/VMClassTimer.h"

namespace {

class Timer : public TGuestTest {
 protected:
  // Interrupts stay off unless a test turns them on: the requests are looked at by hand
  // (there is no firmware here to serve them).
  void SetUp() override {
    machine();
    cpu().setIF(0);
  }
  // Machine time at timer clock pulse `pulse` (the first moment the pulse has come).
  void atPulse(int64_t pulse) { Now = (pulse * 1'000'000'000 + TimerHz - 1) / TimerHz; }
  uint8_t in(uint8_t port) {
    EXPECT_TRUE(run({0xE4, port}));
    return regs().al;
  }
  void out(uint8_t port, uint8_t value) {
    regs().al = value;
    EXPECT_TRUE(run({0xE6, port}));
  }
  uint16_t read16(uint8_t port) {
    const uint8_t low = in(port);
    return static_cast<uint16_t>(low | in(port) << 8);
  }
  // Control word, then the count low and high (access mode 3).
  void program(int counter, int mode, uint32_t count) {
    out(0x43, static_cast<uint8_t>(counter << 6 | 0x30 | mode << 1));
    out(static_cast<uint8_t>(0x40 + counter), static_cast<uint8_t>(count));
    out(static_cast<uint8_t>(0x40 + counter), static_cast<uint8_t>(count >> 8));
  }
  TVMInterruptController& pic() { return *machine().interruptController(); }
  // Lets the processor look at the clocks, as its loop does between instructions.
  void poll() { cpu().pollTime(); }
};

struct TCountCase {
  const char* What;
  int Mode;
  uint32_t Count;
  int64_t Pulse;
  uint16_t Want;
};

class CounterReads : public Timer, public ::testing::WithParamInterface<TCountCase> {};

TEST_P(CounterReads, AsTheModeCounts) {
  const TCountCase& c = GetParam();
  machine();
  atPulse(1000);  // the count is written here
  program(2, c.Mode, c.Count);
  out(0x61, 0x01);  // counter 2's gate on
  atPulse(1000 + c.Pulse);
  EXPECT_EQ(read16(0x42), c.Want) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CounterReads,
    ::testing::Values(TCountCase{"mode 2 at the start", 2, 1000, 0, 1000},
                      TCountCase{"mode 2 one pulse on", 2, 1000, 1, 999},
                      TCountCase{"mode 2 reloads after the period", 2, 1000, 1000, 1000},
                      TCountCase{"mode 2 in the third period", 2, 1000, 2250, 750},
                      TCountCase{"mode 3 counts by two", 3, 1000, 1, 998},
                      TCountCase{"mode 3 second half starts over", 3, 1000, 500, 1000},
                      TCountCase{"mode 3 second half", 3, 1000, 600, 800},
                      TCountCase{"mode 0 counting", 0, 100, 50, 50},
                      TCountCase{"mode 0 terminal count", 0, 100, 100, 0},
                      TCountCase{"mode 0 goes on past zero", 0, 100, 101, 0xFFFF},
                      TCountCase{"a count of 0 is 65536", 2, 0, 1, 0xFFFF}));

TEST_F(Timer, AccessModesAndTheLatch) {
  machine();
  atPulse(0);
  program(2, 2, 0x1234);
  out(0x61, 0x01);
  out(0x43, 0x90);  // counter 2, low byte only, mode 0
  out(0x42, 0x56);
  EXPECT_EQ(in(0x42), 0x56);
  EXPECT_EQ(in(0x42), 0x56) << "low byte only: every read is the low byte";
  out(0x43, 0xA0);  // counter 2, high byte only, mode 0
  out(0x42, 0x12);
  EXPECT_EQ(in(0x42), 0x12);
  // Low then high: the latch keeps its moment's count for the two reads.
  program(2, 2, 0x2000);
  atPulse(0x100);
  out(0x43, 0x80);  // latch counter 2
  atPulse(0x180);
  EXPECT_EQ(read16(0x42), 0x1F00);
  EXPECT_EQ(read16(0x42), 0x1E80) << "the latch is gone after its two reads";
}

TEST_F(Timer, ACountWrittenInMode2TakesOverAtThePeriodsEnd) {
  machine();
  atPulse(0);
  program(2, 2, 1000);
  out(0x61, 0x01);
  atPulse(300);
  out(0x42, 100);  // the new count, low then high
  out(0x42, 0);
  EXPECT_EQ(read16(0x42), 700) << "the running period goes on";
  atPulse(1050);
  EXPECT_EQ(read16(0x42), 50) << "the new count from the end of the old period";
}

TEST_F(Timer, Port61GatesCounter2AndShowsItsOutput) {
  machine();
  atPulse(0);
  program(2, 3, 1000);  // a 1193 Hz square wave while the gate is on
  EXPECT_EQ(in(0x61) & 0x20, 0x20) << "gate off: output high";
  out(0x61, 0x03);  // gate and speaker data on
  struct {
    int64_t Pulse;
    bool High;
  } cases[] = {{10, true}, {499, true}, {500, false}, {999, false}, {1000, true}, {1700, false}};
  for (const auto& c : cases) {
    atPulse(c.Pulse);
    const uint8_t v = in(0x61);
    EXPECT_EQ((v & 0x20) != 0, c.High) << c.Pulse;
    EXPECT_EQ(v & 0x0F, 0x03);
  }
  EXPECT_NE(in(0x61) & 0x10, in(0x61) & 0x10) << "bit 4 toggles on every read";
  // A rising gate starts the count again.
  out(0x61, 0x02);
  atPulse(2000);
  out(0x61, 0x03);
  atPulse(2100);
  EXPECT_EQ(read16(0x42), 800);
  EXPECT_EQ(machine().timer()->systemControl(), 0x03);
}

// IRQ0 at the programmed rate: each period's end raises it once; the controller keeps one
// request however many periods went by unserved, gives the vector, and holds the line in
// service until the EOI.
TEST_F(Timer, Counter0RaisesIRQ0AtItsRate) {
  machine();
  atPulse(0);
  program(0, 2, 1193);  // about 1 kHz
  EXPECT_EQ(cpu().FNextDue, (1193LL * 1'000'000'000 + TimerHz - 1) / TimerHz);
  atPulse(1192);
  poll();
  EXPECT_EQ(pic().requests() & 1, 0);
  atPulse(1193);
  poll();
  EXPECT_EQ(pic().requests() & 1, 1);
  atPulse(1193 * 5);  // four more periods, unserved: still one request
  poll();
  EXPECT_EQ(cpu().FIrqPending.load(), 1);
  EXPECT_EQ(cpu().acknowledgeIRQ(), 8);
  EXPECT_EQ(pic().inService(), 1);
  EXPECT_EQ(cpu().acknowledgeIRQ(), -1) << "nothing more until the next period";
  atPulse(1193 * 6);
  poll();
  EXPECT_EQ(cpu().acknowledgeIRQ(), -1) << "IRQ0 is still in service";
  out(0x20, InterruptEOI);
  EXPECT_EQ(cpu().FIrqPending.load(), 1) << "the EOI lets the waiting request through";
  EXPECT_EQ(cpu().acknowledgeIRQ(), 8);
}

// A guest that sets counter 0 to 10 kHz and counts IRQ0 in its own handler gets one per
// period of machine time, taken between its instructions.
TEST_F(Timer, AGuestHandlerCountsTicksAtTheRateItSet) {
  machine();
  // 0000:0620: inc word [0502h]; push ax; mov al,20h; out 20h,al; pop ax; iret
  const std::vector<uint8_t> handler = {0xFF, 0x06, 0x02, 0x05, 0x50, 0xB0,
                                        0x20, 0xE6, 0x20, 0x58, 0xCF};
  for (size_t i = 0; i < handler.size(); ++i) mem()[0x620 + i] = handler[i];
  board().writeWord(8 * 4, 0x620);
  board().writeWord(8 * 4 + 2, 0);
  board().writeWord(0x502, 0);
  atPulse(0);
  program(0, 2, 119);        // 10 kHz
  load({0xFB, 0xEB, 0xFE});  // sti; jmp $
  for (int period = 1; period <= 100; ++period) {
    atPulse(119 * period);
    for (int i = 0; i < 20; ++i) cpu().step();
  }
  EXPECT_EQ(board().readWord(0x502), 100);
}

TEST_F(Timer, TheControllerIsProgrammedAsTheDatasheetSays) {
  machine();
  // ICW1 (edge, single, ICW4), ICW2 base 70h, ICW4 8086 mode.
  out(0x20, 0x13);
  out(0x21, 0x70);
  out(0x21, 0x01);
  EXPECT_EQ(pic().vectorBase(), 0x70);
  out(0x21, 0xFD);  // OCW1: everything but IRQ1 masked
  EXPECT_EQ(in(0x21), 0xFD);
  pic().raiseHere(0);
  pic().raiseHere(1);
  out(0x20, 0x0A);  // OCW3: read IRR
  EXPECT_EQ(in(0x20), 0x03);
  EXPECT_EQ(cpu().acknowledgeIRQ(), 0x71) << "IRQ0 is masked; IRQ1 is taken";
  out(0x20, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(in(0x20), 0x02);
  out(0x21, 0x00);  // unmask IRQ0: it has priority over IRQ1 in service
  EXPECT_EQ(cpu().acknowledgeIRQ(), 0x70);
  EXPECT_EQ(in(0x20), 0x03);
  out(0x20, 0x61);  // specific EOI for IRQ1
  EXPECT_EQ(in(0x20), 0x01);
  pic().raiseHere(1);
  EXPECT_EQ(cpu().acknowledgeIRQ(), -1) << "IRQ0 in service holds IRQ1 back";
  out(0x20, InterruptEOI);  // non-specific: the highest in service, IRQ0
  EXPECT_EQ(in(0x20), 0x00);
  EXPECT_EQ(cpu().acknowledgeIRQ(), 0x71);
}

}  // namespace

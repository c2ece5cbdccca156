// INT 16h and the key ring in the BIOS data area: reading, checking, full and wrapped
// buffers, head and tail words moved by the guest, a read that waits for a key typed on
// another thread, and checks in a loop that sleep between ticks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "ObjectPlugIn/VMKeyCodes.h"

namespace {
class KeyBoard : public TGuestTest {
 protected:
  TVMKeyBoard& keys() { return *machine().keyBoard(); }
  void setRing(uint16_t head, uint16_t tail) {
    board().writeWord(KeyHeadAddr, head);
    board().writeWord(KeyTailAddr, tail);
  }
  // INT 16h with AH = function; AX starts as a marker so an untouched AX shows.
  void call(uint8_t function) {
    regs().ax = static_cast<uint16_t>(function << 8 | 0x99);
    ASSERT_TRUE(interrupt(0x16));
  }
};

TEST_F(KeyBoard, EmptyBufferAfterLoading) {
  TTempCwd& dir = Cwd;
  dir.write("DOS.bin", std::vector<uint8_t>(512, 0));
  dir.write("BIOSData/VirtualBIOS_INT.bin", std::vector<uint8_t>(0x500, 0xCC));
  dir.write("BIOSData/VirtualBios_0xf0000.bin", std::vector<uint8_t>(0x400, 0));
  machine();
  EXPECT_EQ(board().readWord(KeyHeadAddr), 0x041E);
  EXPECT_EQ(board().readWord(KeyTailAddr), 0x041E);
  for (const uint8_t check : {0x01, 0x11}) {
    cpu().setZF(0);
    call(check);
    EXPECT_EQ(cpu().getZF(), 1);
    EXPECT_EQ(regs().ax, check << 8 | 0x99);
  }
}

// Functions 00h/10h and 01h/11h behave alike.
class KeyBoardFunctions : public KeyBoard,
                          public ::testing::WithParamInterface<std::pair<uint8_t, uint8_t>> {};

TEST_P(KeyBoardFunctions, CheckPeeksAndReadTakesInOrder) {
  const auto [read, check] = GetParam();
  setRing(0x041E, 0x041E);
  ASSERT_TRUE(keys().putKey(0x1E61));
  ASSERT_TRUE(keys().putKey(0x3B00));
  const uint16_t flagsBefore = cpu().getCF();
  call(check);
  EXPECT_EQ(regs().ax, 0x1E61);
  EXPECT_EQ(cpu().getZF(), 0);
  EXPECT_EQ(cpu().getCF(), flagsBefore);
  EXPECT_EQ(board().readWord(KeyHeadAddr), 0x041E);
  call(read);
  EXPECT_EQ(regs().ax, 0x1E61);
  call(read);
  EXPECT_EQ(regs().ax, 0x3B00);
  EXPECT_TRUE(keys().isBufferEmpty());
  call(check);
  EXPECT_EQ(cpu().getZF(), 1);
}
INSTANTIATE_TEST_SUITE_P(ReadAndCheck, KeyBoardFunctions,
                         ::testing::Values(std::make_pair(uint8_t{0x00}, uint8_t{0x01}),
                                           std::make_pair(uint8_t{0x10}, uint8_t{0x11})));

TEST_F(KeyBoard, FifteenKeysFillTheRing) {
  setRing(0x041E, 0x041E);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(keys().putKey(static_cast<uint16_t>(0x1000 + i))) << i;
  EXPECT_TRUE(keys().isBufferFull());
  EXPECT_FALSE(keys().putKey(0x2222));
  EXPECT_EQ(cpu().FIrqPending, 0);
  call(0x00);
  EXPECT_EQ(regs().ax, 0x1000);
  EXPECT_TRUE(keys().putKey(0x2222));
}

TEST_F(KeyBoard, TheRingWrapsAfterItsLastSlot) {
  setRing(0x0420, 0x043C);
  ASSERT_TRUE(keys().putKey(0x4800));
  EXPECT_EQ(board().readWord(0x043C), 0x4800);
  EXPECT_EQ(board().readWord(KeyTailAddr), 0x041E);
  setRing(0x041E, 0x043C);
  EXPECT_FALSE(keys().putKey(0x4800));
  // The head wraps the same way.
  setRing(0x043C, 0x041E);
  board().writeWord(0x043C, 0x5000);
  call(0x00);
  EXPECT_EQ(regs().ax, 0x5000);
  EXPECT_EQ(board().readWord(KeyHeadAddr), 0x041E);
}

// Head and tail words that the guest moved outside the ring are folded back onto a slot,
// so no key word is read from or written to an address outside the ring.
TEST_F(KeyBoard, HeadAndTailOutsideTheRingAreBroughtBack) {
  struct {
    uint16_t Head, Tail, WantHead, WantTail;
  } cases[] = {
      {0x041E, 0x1235, 0x041E, 0x0434},  // odd, far away
      {0x0000, 0x0000, 0x0420, 0x0420},  // never set (no BIOS image)
      {0x0440, 0x0440, 0x0420, 0x0420},  // just past the last slot
      {0x041F, 0x041F, 0x041E, 0x041E},  // odd inside
  };
  for (const auto& c : cases) {
    setRing(c.Head, c.Tail);
    const uint8_t outside0 = mem()[c.Tail], outside1 = mem()[c.Tail + 1];
    ASSERT_TRUE(keys().putKey(0x2C7A));
    EXPECT_EQ(board().readWord(c.WantTail), 0x2C7A) << std::hex << c.Tail;
    if (c.Tail < KeyRingStart || c.Tail > KeyRingLast + 1) {
      EXPECT_EQ(mem()[c.Tail], outside0);
      EXPECT_EQ(mem()[c.Tail + 1], outside1);
    }
    call(0x00);
    if (c.WantHead == c.WantTail) {
      EXPECT_EQ(regs().ax, 0x2C7A) << std::hex << c.Head;
    }
    EXPECT_EQ(board().readWord(KeyHeadAddr), KeyRingStart + (c.WantHead - KeyRingStart + 2) % 32);
  }
}

// Services 02h and 12h read the shift flags at 0040:0017 that the translator keeps; 12h
// adds Ctrl and Alt held in AH bits 0 and 1, and the lock keys held in bits 4 to 6.
TEST_F(KeyBoard, ShiftFlagsServicesReadTheFlagByte) {
  struct {
    std::vector<uint32_t> Held;
    uint16_t Want02, Want12;
  } cases[] = {
      {{}, 0x0200, 0x0000},
      {{VK_LSHIFT, VK_CONTROL}, 0x0206, 0x0106},
      {{VK_RSHIFT, VK_MENU}, 0x0209, 0x0209},
      {{VK_CONTROL, VK_MENU, VK_CAPITAL}, 0x024C, 0x434C},
      {{VK_SCROLL, VK_NUMLOCK, VK_INSERT}, 0x02B0, 0x30B0},
  };
  for (const auto& c : cases) {
    for (auto& key : Scope.Host.KeysDown) key = false;
    for (const uint32_t vk : c.Held) Scope.Host.KeysDown[vk] = true;
    machine().keyBoardInterface()->updateShiftState(WM_KEYUP, 0, 0);
    call(0x02);
    EXPECT_EQ(regs().ax, c.Want02) << std::hex << c.Want02;
    call(0x12);
    EXPECT_EQ(regs().ax, c.Want12) << std::hex << c.Want12;
  }
}

TEST_F(KeyBoard, OtherFunctionsChangeNothing) {
  setRing(0x041E, 0x041E);
  ASSERT_TRUE(keys().putKey(0x1E61));
  for (const uint8_t function : {0x03, 0x04, 0x05, 0x0A, 0x06, 0x13, 0xFF}) {
    regs().bx = 0x1234;
    cpu().setZF(1);
    cpu().setCF(1);
    call(function);
    EXPECT_EQ(regs().ax, function << 8 | 0x99);
    EXPECT_EQ(regs().bx, 0x1234);
    EXPECT_EQ(cpu().getZF(), 1);
    EXPECT_EQ(cpu().getCF(), 1);
  }
  EXPECT_FALSE(keys().isBufferEmpty());
}

// Reading from an empty buffer waits: the service sleeps until the attention byte is set and
// the same INT runs again, so the processor never leaves the instruction until a key
// arrives. Stepped from this thread the byte stays set, and each step returns at once.
TEST_F(KeyBoard, ReadOnAnEmptyBufferWaitsAndRepeatsTheInt) {
  setRing(0x041E, 0x041E);
  Scope.Host.RealSleep = false;
  load({0xCD, 0x16});
  regs().ax = 0x0099;
  for (int i = 0; i < 5; ++i) cpu().step();
  EXPECT_EQ(regs().ip, CodeAddress);
  EXPECT_EQ(regs().ax, 0x0099);
  EXPECT_EQ(keys().FReadWaits.load(), 5u);
  EXPECT_EQ(Scope.Host.Sleeps, 0) << "the wait is no host pause";
  ASSERT_TRUE(keys().putKey(0x1C0D));  // as the BIOS's INT 9 commits it
  cpu().step();                        // the INT takes the key
  EXPECT_EQ(regs().ax, 0x1C0D);
  EXPECT_EQ(regs().ip, CodeAddress + 2);
}

// The read runs on the machine's processor thread; the key is typed on this thread after
// the read has begun. Guest: INT 16h; MOV BX,AX; INT 1Ah with AH = 07h (which halts the
// processor, the signal that the guest got past the read). The read sleeps until the key
// comes: in 50 ms it has looked at the ring once or twice, not every millisecond.
TEST_F(KeyBoard, ReadSleepsUntilAKeyIsTypedOnAnotherThread) {
  setRing(0x041E, 0x041E);
  load({0xCD, 0x16, 0x89, 0xC3, 0xB4, 0x07, 0xCD, 0x1A});
  regs().ax = 0x0000;
  machine().startProcessorThread();
  while (keys().FReadWaits.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(keys().FReadWaits.load(), 2u);
  EXPECT_FALSE(machine().processorHalted());
  machine().keyBoardInterface()->handleChar('q', makeKeyLParam(0x10));
  for (int i = 0; i < 5000 && !machine().processorHalted(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  machine().stopProcessor();
  ASSERT_TRUE(machine().processorHalted());
  EXPECT_EQ(regs().bx, 0x1071);
  // The keyboard interrupt was delivered while the read waited.
  EXPECT_GE(mem()[KeyInterruptCount], 1);
}

TEST_F(KeyBoard, StopRequestEndsAWaitingRead) {
  setRing(0x041E, 0x041E);
  load({0xCD, 0x16, 0x40});
  regs().ax = 0x1000;
  machine().startProcessorThread();
  while (keys().FReadWaits.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  machine().stopProcessor();
  machine().stopProcessor();  // a second stop is harmless
  EXPECT_FALSE(machine().processorHalted());
  EXPECT_EQ(regs().ip, CodeAddress);
  EXPECT_EQ(regs().ax, 0x1000);
}

// A guest that checks for a key (01h) in a loop: with nothing in between the checks soon
// sleep, while checks with work in between (a LOOP of 65,536 rounds, hundreds of
// microseconds at any speed) never do. Stepped from this thread a sleep returns at once,
// and only the count shows it.
TEST_F(KeyBoard, EmptyChecksSleepOnlyWhenNothingHappensBetweenThem) {
  struct {
    const char* Guest;
    std::vector<uint8_t> Code;
    int Checks;
    bool Sleeps;
  } cases[] = {
      // again: mov ah,1; int 16h; jmp again
      // Each sleep lasts until the first timer tick (machine time stands still here at 0,
      // before the other case moves it on): a few.
      {"checks in a row",
       {0xB4, 0x01, 0xCD, 0x16, 0xEB, 0xFA},
       static_cast<int>(TVMKeyBoard::QuickChecksBeforeSleep) + 3,
       true},
      // again: mov ah,1; int 16h; xor cx,cx; delay: loop delay; jmp again
      {"work between checks",
       {0xB4, 0x01, 0xCD, 0x16, 0x31, 0xC9, 0xE2, 0xFE, 0xEB, 0xF6},
       static_cast<int>(TVMKeyBoard::QuickChecksBeforeSleep) + 8,
       false},
  };
  for (const auto& c : cases) {
    // Between the checks machine time goes with the processor's cycles, as in a
    // deterministic run at the PC/XT's clock: the delay is 65536 LOOPs, over a million
    // clocks (with interrupts off: nothing here serves the timer's). Checks in a row are
    // checked with machine time standing still, so that the sleeps they make end at once.
    if (c.Sleeps) {
      board().FTime.FSource = [this] { return Now.load(); };
    } else {
      board().FTime.FSource = [this] {
        return static_cast<TVMNanoseconds>(cpu().cycles() * 1e9 / DeterministicClockHz);
      };
      cpu().setIF(0);
    }
    setRing(0x041E, 0x041E);
    keys().FCheckSleeps = 0;
    load(c.Code);
    for (int check = 0; check < c.Checks;) {
      const bool atCheck = regs().ip == CodeAddress + 2;
      cpu().step();
      if (atCheck) ++check;
    }
    EXPECT_EQ(keys().FCheckSleeps.load() > 0, c.Sleeps) << c.Guest;
    EXPECT_EQ(cpu().getZF(), 1) << c.Guest;
  }
}

// On the processor thread the sleeping checks wake for a clock tick's attention (the guest
// looks once and sleeps again) and for a key, which the guest then reads. Guest: again:
// mov ah,1; int 16h; jz again; xor ah,ah; int 16h; mov bx,ax; mov ah,7; int 1Ah (halts).
TEST_F(KeyBoard, SleepingChecksWakeForATickAndForAKey) {
  setRing(0x041E, 0x041E);
  load({0xB4, 0x01, 0xCD, 0x16, 0x74, 0xFA, 0x30, 0xE4, 0xCD, 0x16, 0x89, 0xC3, 0xB4, 0x07, 0xCD,
        0x1A});
  machine().startProcessorThread();
  auto waitFor = [](auto done) {
    for (int i = 0; i < 5000 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return keys().FCheckSleeps.load() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint32_t asleep = keys().FCheckSleeps.load();
  EXPECT_LE(asleep, 3u) << "the checks spin instead of sleeping";
  cpu().raiseAttention();  // as the runner's clock timer does
  EXPECT_TRUE(waitFor([&] { return keys().FCheckSleeps.load() > asleep; }));
  EXPECT_FALSE(machine().processorHalted());
  ASSERT_TRUE(keys().putKey(0x1E61));
  EXPECT_TRUE(waitFor([&] { return machine().processorHalted(); }));
  machine().stopProcessor();
  EXPECT_EQ(regs().bx, 0x1E61);
}
}  // namespace

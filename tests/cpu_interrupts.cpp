// The interrupt rules as an 8086 keeps them: IF gates the keyboard interrupt, a segment load
// or STI shadows the next instruction, TF traps after each instruction through vector 1,
// INT 3 and INTO go through the vector table, and HLT waits for an interrupt or a stop,
// both in the single step and in the processor thread's loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"
#include "VMMem.h"

namespace {

using namespace std::chrono_literals;

// A guest byte read while the processor thread runs.
uint8_t guestByte(uint8_t* memory, uint32_t address) {
  return sharedGuest<uint8_t>(memory, address).load(std::memory_order_relaxed);
}

// Waits until the guest byte at `address` is `value`, at most five seconds.
bool waitForGuestByte(uint8_t* memory, uint32_t address, uint8_t value) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (guestByte(memory, address) != value) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class Interrupts : public ::testing::Test {
 protected:
  static constexpr uint32_t Counter = 0x0500;  // the handlers count their calls here
  static constexpr uint32_t Marker = 0x0510;   // the guest code sets this byte at its end

  Interrupts() {
    Cpu.attachMainBoard(&Board);
    R().ss = 0, R().sp = 0x7000;
    // Vectors 1, 3, 4 and 9: a handler each at 0600h + 10h * n that counts its calls in
    // the word at 0500h + 2 * n and returns.
    for (uint8_t n : {1, 3, 4, 9}) {
      uint16_t at = static_cast<uint16_t>(0x0600 + 0x10 * n);
      uint16_t counter = static_cast<uint16_t>(Counter + 2 * n);
      const uint8_t handler[] = {0xFF, 0x06, uint8_t(counter), uint8_t(counter >> 8),  // inc w
                                 0xCF};                                                // iret
      std::memcpy(mem() + at, handler, sizeof handler);
      Board.writeWord(n * 4, at);
      Board.writeWord(n * 4 + 2, 0);
    }
  }
  TVMRegister& R() { return Cpu.FVMRegister; }
  uint8_t* mem() { return Board.getMemory(); }
  uint16_t calls(uint8_t vector) { return Board.readWord(Counter + 2 * vector); }
  void load(const std::vector<uint8_t>& code) {
    std::memcpy(mem() + 0x7C00, code.data(), code.size());
    R().cs = 0, R().ip = 0x7C00;
  }
  // The return address in the frame of the interrupt just entered.
  uint16_t frameIP() { return Board.readWord(R().ss * 16 + R().sp); }
  uint16_t frameFlags() { return Board.readWord(R().ss * 16 + R().sp + 4); }

  // Runs the processor thread's loop until the guest sets the marker byte, then stops it;
  // false if the marker did not come or the loop did not end within two seconds of the
  // stop request.
  bool runLoopUntilMarker() {
    std::promise<void> ended;
    auto done = ended.get_future();
    std::thread processor([&] {
      Cpu.deCodeBlock()->runDeCode();
      ended.set_value();
    });
    bool marked = waitForGuestByte(mem(), Marker, 1);
    Cpu.deCodeBlock()->stopDeCode();
    bool stopped = done.wait_for(2s) == std::future_status::ready;
    if (stopped)
      processor.join();
    else
      processor.detach();
    return marked && stopped;
  }

  THostScope Scope;
  TVMMainBoard Board;
  TVMCentreProcessorUnit Cpu;
};

// ---- the interrupt shadow ----

struct TShadowCase {
  const char* Name;
  std::vector<uint8_t> Code;  // the shadowing instruction, then one more instruction
  uint16_t SecondIP;          // where the second instruction starts
  bool InterruptAtFirst;      // IF is clear before the first one (STI)
};

class InterruptShadow : public Interrupts, public ::testing::WithParamInterface<TShadowCase> {};

// A key is pending (and TF set, for the segment loads): nothing is taken between the
// shadowing instruction and the next, then the interrupt comes right after that one.
TEST_P(InterruptShadow, TheNextInstructionRunsFirst) {
  const TShadowCase& c = GetParam();
  R().ax = 0, R().bx = 0x0000;
  Board.writeWord(0x7000, 0x0000);  // the word POP SS / POP DS take
  load(c.Code);
  Cpu.setIF(c.InterruptAtFirst ? 0 : 1);
  Cpu.raiseKeyBoardINT();
  Cpu.step();
  EXPECT_EQ(R().ip, c.SecondIP) << "nothing taken after the first instruction";
  EXPECT_EQ(Cpu.FIrqPending.load(), 1);
  Cpu.step();
  EXPECT_EQ(Cpu.FIrqPending.load(), 0);
  EXPECT_EQ(R().ip, 0x0600 + 0x90) << "interrupt 9 right after the second instruction";
  EXPECT_EQ(frameIP(), c.SecondIP + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptShadow,
    ::testing::Values(TShadowCase{"mov ss,ax; nop", {0x8E, 0xD0, 0x90}, 0x7C02, false},
                      TShadowCase{"pop ss; nop", {0x17, 0x90}, 0x7C01, false},
                      TShadowCase{"mov ds,bx; nop", {0x8E, 0xDB, 0x90}, 0x7C02, false},
                      TShadowCase{"pop ds; nop", {0x1F, 0x90}, 0x7C01, false},
                      TShadowCase{"sti; nop", {0xFB, 0x90}, 0x7C01, true}));

// The stack switch a DOS makes: MOV SS then MOV SP, with a key pending and TF set. The
// interrupt frames land on the new stack, never on new SS with old SP.
TEST_F(Interrupts, AStackSwitchIsNeverSplitByAnInterruptOrATrap) {
  load({0x8E, 0xD0,        // mov ss,ax
        0xBC, 0x00, 0x01,  // mov sp,0100h
        0x90});            // nop
  R().ax = 0x2000;
  Cpu.setFlagsWord(0x0302);  // IF and TF
  Cpu.raiseKeyBoardINT();
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C02);
  EXPECT_EQ(calls(1) + calls(9), 0);
  Cpu.step();
  // Both were due after MOV SP: the keyboard frame first, the trap's on top of it.
  EXPECT_EQ(R().ss, 0x2000);
  EXPECT_EQ(R().sp, 0x0100 - 12);
  EXPECT_EQ(Board.readWord(0x20000 + 0x0100 - 6), 0x7C05) << "keyboard frame: after MOV SP";
  EXPECT_EQ(frameIP(), 0x0690) << "the trap returns into the keyboard handler";
  EXPECT_EQ(R().ip, 0x0610);
  EXPECT_EQ(Board.readWord(0x20000 + 0x7000 - 6), 0) << "nothing pushed at new SS, old SP";
}

// ---- IF and the keyboard interrupt, with keys typed from another thread ----

class KeysWithIFClear : public TGuestTest {};

TEST_F(KeysWithIFClear, WaitInTheRingUntilTheInstructionAfterSTI) {
  machine();
  // Vector 9: count, and keep the return address the frame holds.
  const uint8_t handler[] = {0x55,                    // push bp
                             0x89, 0xE5,              // mov bp,sp
                             0x8B, 0x46, 0x02,        // mov ax,[bp+2]
                             0xA3, 0x02, 0x05,        // mov [0502h],ax
                             0x5D,                    // pop bp
                             0xFE, 0x06, 0x00, 0x05,  // inc byte [0500h]
                             0xCF};                   // iret
  std::memcpy(mem() + KeyHandlerAddress, handler, sizeof handler);
  board().writeWord(KeyHeadAddr, KeyRingStart);
  board().writeWord(KeyTailAddr, KeyRingStart);
  load({0xFA,                          // 7C00 cli
        0xA1, 0x1C, 0x04,              // 7C01 mov ax,[041Ch]      ; tail
        0x2B, 0x06, 0x1A, 0x04,        // 7C04 sub ax,[041Ah]      ; - head
        0x25, 0x1F, 0x00,              // 7C08 and ax,1Fh
        0x3D, 0x0A, 0x00,              // 7C0B cmp ax,10           ; five keys in the ring?
        0x75, 0xF1,                    // 7C0E jne 7C01
        0xA0, 0x00, 0x05,              // 7C10 mov al,[0500h]
        0xA2, 0x04, 0x05,              // 7C13 mov [0504h],al      ; interrupts seen before STI
        0xFB,                          // 7C16 sti
        0xFE, 0x06, 0x06, 0x05,        // 7C17 inc byte [0506h]
        0xC6, 0x06, 0x10, 0x05, 0x01,  // 7C1B mov byte [0510h],1
        0xF4,                          // 7C20 hlt
        0xEB, 0xFE});                  // 7C21 jmp $
  cpu().setIF(0);                      // as the CLI leaves it, before the typist can start
  std::atomic<bool> typed = false;
  std::thread processor([&] { cpu().deCodeBlock()->runDeCode(); });
  std::thread typist([&] {
    for (uint16_t k = 0; k < 5; ++k) {
      // The key word as the BIOS would commit it, and the keyboard's line raised.
      machine().keyBoard()->putKey(static_cast<uint16_t>(0x1E61 + k));
      cpu().raiseKeyBoardINT();
      std::this_thread::sleep_for(2ms);
    }
    typed = true;
  });
  typist.join();
  bool marked = waitForGuestByte(mem(), 0x0510, 1);
  cpu().deCodeBlock()->stopDeCode();  // the HLT is waiting: this ends it
  processor.join();
  ASSERT_TRUE(marked);
  ASSERT_TRUE(typed);
  EXPECT_EQ(mem()[0x0504], 0) << "no interrupt 9 while IF was clear";
  EXPECT_EQ(mem()[KeyInterruptCount], 1) << "one interrupt 9 for the keys waiting";
  EXPECT_EQ(board().readWord(0x0502), 0x7C1B) << "taken after the instruction after STI";
  EXPECT_EQ(board().readWord(KeyTailAddr) - board().readWord(KeyHeadAddr), 10);
  for (uint16_t k = 0; k < 5; ++k)
    EXPECT_EQ(board().readWord(KeyRingStart + 2 * k), 0x1E61 + k) << "key " << k;
}

// ---- the trap flag ----

// POPF sets TF; each instruction after it traps, up to and with the POPF that clears TF.
// The handler is not traced (its own instructions would count otherwise), and its frame
// holds FLAGS with TF set.
const std::vector<uint8_t> TracedCode = {
    0x9C,                          // pushf
    0x58,                          // pop ax
    0x80, 0xCC, 0x01,              // or ah,1
    0x50,                          // push ax
    0x9D,                          // popf          ; TF from here on
    0x90,                          // nop           ; 1
    0xB9, 0x03, 0x00,              // mov cx,3      ; 2
    0xE2, 0xFE,                    // loop $        ; 3 4 5
    0x9C,                          // pushf         ; 6
    0x58,                          // pop ax        ; 7
    0x80, 0xE4, 0xFE,              // and ah,0FEh   ; 8
    0x50,                          // push ax       ; 9
    0x9D,                          // popf          ; 10: TF was set when it started
    0xC6, 0x06, 0x10, 0x05, 0x01,  // mov byte [0510h],1
    0xF4,                          // hlt
};

TEST_F(Interrupts, TheTrapFlagTrapsEachInstructionInTheSingleStep) {
  load(TracedCode);
  Cpu.setIF(0);
  for (int i = 0; i < 100 && mem()[Marker] == 0; ++i) Cpu.step();
  EXPECT_EQ(calls(1), 10);
  EXPECT_EQ(Cpu.getTF(), 0);
}

TEST_F(Interrupts, TheTrapFlagTrapsEachInstructionInTheLoop) {
  load(TracedCode);
  Cpu.setIF(0);
  ASSERT_TRUE(runLoopUntilMarker());
  EXPECT_EQ(calls(1), 10);
}

TEST_F(Interrupts, ATrapPushesTFSetAndClearsTFAndIF) {
  load({0x90, 0x90});
  Cpu.setFlagsWord(0x0302);
  Cpu.step();
  EXPECT_EQ(R().ip, 0x0610);
  EXPECT_EQ(frameIP(), 0x7C01);
  EXPECT_EQ(frameFlags() & 0x0300, 0x0300);
  EXPECT_EQ(Cpu.getTF(), 0);
  EXPECT_EQ(Cpu.getIF(), 0);
}

// ---- INT 3 and INTO ----

struct TSoftwareCase {
  const char* Name;
  std::vector<uint8_t> Code;
  uint8_t OF;
  int Vector;  // -1: no interrupt
  uint16_t ReturnIP;
};

class SoftwareInterrupts : public Interrupts,
                           public ::testing::WithParamInterface<TSoftwareCase> {};

TEST_P(SoftwareInterrupts, GoThroughTheVectorTable) {
  const TSoftwareCase& c = GetParam();
  load(c.Code);
  Cpu.setOF(c.OF);
  Cpu.step();
  if (c.Vector < 0) {
    EXPECT_EQ(R().ip, c.ReturnIP);
    EXPECT_EQ(R().sp, 0x7000);
  } else {
    EXPECT_EQ(R().ip, 0x0600 + 0x10 * c.Vector);
    EXPECT_EQ(frameIP(), c.ReturnIP);
    Cpu.step();  // the handler counts
    Cpu.step();  // and returns
    EXPECT_EQ(calls(static_cast<uint8_t>(c.Vector)), 1);
    EXPECT_EQ(R().ip, c.ReturnIP);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftwareInterrupts,
    ::testing::Values(TSoftwareCase{"int3", {0xCC}, 0, 3, 0x7C01},
                      TSoftwareCase{"int 3 (two bytes)", {0xCD, 0x03}, 0, 3, 0x7C02},
                      TSoftwareCase{"into with OF set", {0xCE}, 1, 4, 0x7C01},
                      TSoftwareCase{"into with OF clear", {0xCE}, 0, -1, 0x7C01}));

// ---- HLT ----

TEST_F(Interrupts, HltInTheSingleStepWaitsForAKeyThatIFAllows) {
  load({0xF4, 0x40});  // hlt; inc ax
  R().ax = 0;
  Cpu.setIF(0);
  Cpu.step();
  Cpu.raiseKeyBoardINT();
  for (int i = 0; i < 3; ++i) Cpu.step();
  EXPECT_EQ(R().ip, 0x7C01) << "IF clear: still halted";
  EXPECT_EQ(R().ax, 0);
  Cpu.setIF(1);
  Cpu.step();
  EXPECT_EQ(R().ip, 0x0690);
  EXPECT_EQ(frameIP(), 0x7C01);
  for (int i = 0; i < 3; ++i) Cpu.step();  // inc, iret, inc ax
  EXPECT_EQ(R().ax, 1);
}

TEST_F(Interrupts, HltInTheLoopIsReleasedByAKey) {
  load({0xFB,                          // sti
        0xF4,                          // hlt
        0xC6, 0x06, 0x10, 0x05, 0x01,  // mov byte [0510h],1
        0xEB, 0xFE});                  // jmp $
  std::thread processor([&] { Cpu.deCodeBlock()->runDeCode(); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(guestByte(mem(), Marker), 0) << "halted until the key";
  Cpu.raiseKeyBoardINT();
  bool marked = waitForGuestByte(mem(), Marker, 1);
  Cpu.deCodeBlock()->stopDeCode();
  processor.join();
  EXPECT_TRUE(marked);
  EXPECT_EQ(calls(9), 1);
}

TEST_F(Interrupts, HltWithIFClearIsReleasedOnlyByAStopRequest) {
  load({0xFA,                          // cli
        0xF4,                          // hlt
        0xC6, 0x06, 0x10, 0x05, 0x01,  // mov byte [0510h],1
        0xEB, 0xFE});                  // jmp $
  Cpu.setIF(0);
  std::promise<void> ended;
  auto done = ended.get_future();
  std::thread processor([&] {
    Cpu.deCodeBlock()->runDeCode();
    ended.set_value();
  });
  Cpu.raiseKeyBoardINT();
  std::this_thread::sleep_for(20ms);
  Cpu.raiseKeyBoardINT();
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout) << "a key does not end it";
  Cpu.deCodeBlock()->stopDeCode();
  EXPECT_EQ(done.wait_for(100ms), std::future_status::ready) << "a stop ends it at once";
  processor.join();
  EXPECT_EQ(guestByte(mem(), Marker), 0);
  EXPECT_EQ(calls(9), 0);
  EXPECT_EQ(Cpu.FIrqPending.load(), 1) << "the key is still pending";
}

}  // namespace

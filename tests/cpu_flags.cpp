// The processor's lazy-flag state machine and FLAGS word: which flags are pending and
// which stored, per-flag snapshots surviving partial records (ADD then INC keeps CF from
// the ADD), bits 12-15 of FLAGS, and SAHF leaving OF pending.
#include <gtest/gtest.h>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

constexpr uint16_t CF = FlagCF, PF = FlagPF, AF = FlagAF, ZF = FlagZF, SF = FlagSF, OF = FlagOF;

class LazyFlags : public ::testing::Test {
 protected:
  LazyFlags() { Cpu.attachMainBoard(&Board); }
  void run(const std::vector<uint8_t>& code) {
    TVMRegister& r = Cpu.FVMRegister;
    for (size_t i = 0; i < code.size(); ++i) Board.writeByte(0x7C00 + int32_t(i), code[i]);
    r.ip = 0x7C00;
    while (r.ip < 0x7C00 + code.size() && !Cpu.isHalted()) Cpu.step();
  }
  THostScope Scope;
  TVMMainBoard Board;
  TVMCentreProcessorUnit Cpu;
};

TEST_F(LazyFlags, ResetState) {
  EXPECT_EQ(Cpu.getFlagsWord(), 0x0293);  // IF set, as a PC BIOS starts a boot sector
  EXPECT_EQ(Cpu.FVMRegister.cs, 0);
  EXPECT_EQ(Cpu.FVMRegister.ip, 0x7C00);
  EXPECT_EQ(Cpu.FVMRegister.ax, 0xAA55);
  EXPECT_EQ(Cpu.FVMRegister.sp, 0xFFFE);
  EXPECT_EQ(Cpu.getName(), "VMCentreProcessorUnit");
}

TEST_F(LazyFlags, FixedBitsOfTheFlagsWord) {
  Cpu.setFlagsWord(0xFFFF);
  EXPECT_EQ(Cpu.getFlagsWord(), 0xFFD7);
  Cpu.setFlagsWord(0x0000);
  EXPECT_EQ(Cpu.getFlagsWord(), 0x0002);
}

TEST_F(LazyFlags, Bits12To15SurviveInstructionsAndSahf) {
  Cpu.setFlagsWord(0x5000);
  Cpu.FVMRegister.ax = 0xFF00;
  run({0x04, 0x01, 0x9E, 0x40});  // add al,1; sahf; inc ax
  EXPECT_EQ(Cpu.getFlagsWord() & 0xF000, 0x5000);
}

TEST_F(LazyFlags, ArithmeticRecordsPendingFlagsAndReadsStoreThem) {
  Cpu.setFlagsWord(0);
  Cpu.FVMRegister.ax = 0x00FF;
  run({0x04, 0x01});  // add al,1
  EXPECT_EQ(Cpu.FLazyPending, LazyMaskArith);
  EXPECT_EQ(Cpu.getZF(), 1);
  EXPECT_EQ(Cpu.FLazyPending & ZF, 0);  // stored now
  EXPECT_EQ(Cpu.getZF(), 1);
  EXPECT_EQ(Cpu.FFlags.ZF, 1);
  EXPECT_EQ(Cpu.getCF(), 1);
  EXPECT_EQ(Cpu.getAF(), 1);
  EXPECT_EQ(Cpu.getPF(), 1);
  EXPECT_EQ(Cpu.getSF(), 0);
  EXPECT_EQ(Cpu.getOF(), 0);
  EXPECT_EQ(Cpu.FLazyPending, 0);
}

TEST_F(LazyFlags, IncAfterAddKeepsTheCarryOfTheAdd) {
  Cpu.FVMRegister.ax = 0xFFFF, Cpu.FVMRegister.bx = 0x0001, Cpu.FVMRegister.cx = 0x7FFF;
  run({0x01, 0xD8, 0x41});              // add ax,bx; inc cx
  EXPECT_NE(Cpu.FLazyPending & CF, 0);  // still the ADD's, still pending
  EXPECT_EQ(Cpu.getCF(), 1);
  EXPECT_EQ(Cpu.getZF(), 0);  // from INC: 8000h
  EXPECT_EQ(Cpu.getOF(), 1);
  EXPECT_EQ(Cpu.getSF(), 1);
}

// Three records with different masks: every flag answers from its own latest record.
TEST_F(LazyFlags, EveryFlagAnswersFromItsOwnLatestRecord) {
  Cpu.recordLazyFlags(okAdd8, 8, 0xFF, 0x01, 0x00, LazyMaskArith);   // CF 1 ZF 1 AF 1
  Cpu.recordLazyFlags(okAdd8, 8, 0x7F, 0x01, 0x80, LazyMaskIncDec);  // OF 1 SF 1 ZF 0
  Cpu.recordLazyFlags(okAam, 8, 0x3F, 10, 0x03, LazyMaskLogic);      // SF 0 ZF 0 PF 1
  Cpu.recordLazyFlags(okSub8, 8, 0x10, 0x01, 0x0F, FlagAF);          // AF 1 (borrow)
  EXPECT_EQ(Cpu.getCF(), 1);
  EXPECT_EQ(Cpu.getOF(), 1);
  EXPECT_EQ(Cpu.getSF(), 0);
  EXPECT_EQ(Cpu.getZF(), 0);
  EXPECT_EQ(Cpu.getPF(), 1);
  EXPECT_EQ(Cpu.getAF(), 1);
  EXPECT_FALSE(Cpu.isHalted());
}

TEST_F(LazyFlags, FlagsOutsideTheMaskKeepValueAndState) {
  Cpu.setFlagsWord(CF);
  Cpu.recordLazyFlags(okAdd16, 16, 0xFFFF, 1, 0, LazyMaskIncDec);
  EXPECT_EQ(Cpu.FLazyPending & CF, 0);
  EXPECT_EQ(Cpu.getCF(), 1);
}

TEST_F(LazyFlags, SahfLeavesOverflowPending) {
  Cpu.FVMRegister.ax = 0x007F;
  run({0x04, 0x01, 0x9E});  // add al,1 (overflows); sahf
  EXPECT_NE(Cpu.FLazyPending & OF, 0);
  EXPECT_EQ(Cpu.FLazyPending & (SF | ZF | AF | PF | CF), 0);
  EXPECT_EQ(Cpu.getOF(), 1);
}

TEST_F(LazyFlags, SettersStoreAndClearPending) {
  Cpu.recordLazyFlags(okSub8, 8, 1, 2, 0xFF, LazyMaskArith);
  Cpu.setCF(0);
  Cpu.setSZPByByte(0x00);
  EXPECT_EQ(Cpu.FLazyPending, OF | AF);
  EXPECT_EQ(Cpu.getCF(), 0);
  EXPECT_EQ(Cpu.getZF(), 1);
  Cpu.setSZPByWord(0x8100);  // PF from the low byte only
  EXPECT_EQ(Cpu.getSF(), 1);
  EXPECT_EQ(Cpu.getPF(), 1);
  Cpu.setPFByValue(0x0001);
  EXPECT_EQ(Cpu.getPF(), 0);
}

TEST_F(LazyFlags, PopfAndPushfRoundTrip) {
  Cpu.FVMRegister.ss = 0, Cpu.FVMRegister.sp = 0x7000;
  Board.writeWord(0x7000, 0xF8D5);
  run({0x9D, 0x9C});  // popf; pushf
  EXPECT_EQ(Board.readWord(0x7000), 0xF8D7);
  EXPECT_EQ(Cpu.getFlagsWord(), 0xF8D7);
}

}  // namespace

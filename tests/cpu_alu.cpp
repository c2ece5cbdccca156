// The width-generic arithmetic of the processor core, tested without a processor: the
// rules that work a lazy flag out from its snapshot, shifts and rotates by one, and the
// multiply and divide results (including the IDIV case 32 bits cannot hold).
#include <gtest/gtest.h>

#include "CPU/VMAlu.h"

namespace {

using namespace vmalu;

// Compares the vmalu functions with results written out by hand, so a wrong rule shows up apart
// from instruction decoding and memory. Tables drive the flag and shift checks, one row per case,
// while products and quotients are checked directly. The flag rules report through a reference
// argument whether they cover the snapshot's kind and width, so a flag of 0 can be told from a
// failure.
struct TFlagCase {
  const char* What;
  TVMLazyFlag Snap;
  int OF, SF, ZF, AF, PF, CF;
};

class LazyFlagRules : public ::testing::TestWithParam<TFlagCase> {};

// ZF and PF take no ok argument. PF looks at the low byte only: 7FFFh+1 gives 8000h, whose low
// byte 00h has even parity, so PF is 1. The carry-in rows guard the equal case: 05h+FFh+1 is 105h,
// cut to 05h, the same as the first operand, and still a carry.
TEST_P(LazyFlagRules, WorkOutEverySixFlags) {
  const TFlagCase& c = GetParam();
  bool ok = true;
  EXPECT_EQ(lazyOF(c.Snap, ok), c.OF);
  EXPECT_EQ(lazySF(c.Snap, ok), c.SF);
  EXPECT_EQ(lazyZF(c.Snap), c.ZF);
  EXPECT_EQ(lazyAF(c.Snap, ok), c.AF);
  EXPECT_EQ(lazyPF(c.Snap), c.PF);
  EXPECT_EQ(lazyCF(c.Snap, ok), c.CF);
  EXPECT_TRUE(ok);
}

// Snapshot fields: Operand1, Operand2, Result, OpKind, bitLength.
INSTANTIATE_TEST_SUITE_P(
    Snapshots, LazyFlagRules,
    ::testing::Values(
        TFlagCase{"add FFh+01h", {0xFF, 0x01, 0x00, okAdd8, 8}, 0, 0, 1, 1, 1, 1},
        TFlagCase{"add 7Fh+01h", {0x7F, 0x01, 0x80, okAdd8, 8}, 1, 1, 0, 1, 0, 0},
        TFlagCase{"add 7FFFh+1", {0x7FFF, 0x01, 0x8000, okAdd16, 16}, 1, 1, 0, 1, 1, 0},
        TFlagCase{"adc 05h+FFh+1", {0x05, 0xFF, 0x05, okAdcCarry8, 8}, 0, 0, 0, 1, 1, 1},
        TFlagCase{"adc 00h+FFh+1", {0x00, 0xFF, 0x00, okAdcCarry8, 8}, 0, 0, 1, 1, 1, 1},
        TFlagCase{"adc 01h+01h+1", {0x01, 0x01, 0x03, okAdcCarry8, 8}, 0, 0, 0, 0, 1, 0},
        TFlagCase{"sbb FFh-FFh-1", {0xFF, 0xFF, 0xFF, okSbbBorrow8, 8}, 0, 1, 0, 1, 1, 1},
        TFlagCase{"sbb 05h-04h-1", {0x05, 0x04, 0x00, okSbbBorrow8, 8}, 0, 0, 1, 0, 1, 0},
        TFlagCase{"sbb 0-FFFFh-1", {0x0, 0xFFFF, 0x0, okSbbBorrow16, 16}, 0, 0, 1, 1, 1, 1},
        TFlagCase{"cmp 01h,02h", {0x01, 0x02, 0xFF, okCmp8, 8}, 0, 1, 0, 1, 1, 1},
        TFlagCase{"sub 8000h-1", {0x8000, 0x01, 0x7FFF, okSub16, 16}, 1, 0, 0, 1, 1, 0},
        TFlagCase{"sub 0100h-0", {0x0100, 0x00, 0x0100, okSub16, 16}, 0, 0, 0, 0, 1, 0},
        TFlagCase{"sub 0001h-0", {0x0001, 0x00, 0x0001, okSub16, 16}, 0, 0, 0, 0, 0, 0}));

// Each rule gets a snapshot it does not cover and must return 0 and clear ok. ok is set again
// before each call, since otherwise an earlier failure would hide a rule that accepts its
// snapshot.
TEST(LazyFlagRules, KindsOutsideTheirRuleFail) {
  TVMLazyFlag logic{0x0F, 0xF0, 0xFF, okOr8, 8};
  bool ok = true;
  EXPECT_EQ(lazyOF(logic, ok), 0);
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_EQ(lazyCF(logic, ok), 0);
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_EQ(lazyAF(TVMLazyFlag{0, 0, 0, okAam, 8}, ok), 0);
  EXPECT_FALSE(ok);
  ok = true;
  // The result 80h has its top bit set for a byte, so the expected 0 comes from the width of 32,
  // not from the sign.
  EXPECT_EQ(lazySF(TVMLazyFlag{0, 0, 0x80, okAdd8, 32}, ok), 0);
  EXPECT_FALSE(ok);
}

// X and CF go in, the last three fields are expected back. The carry going in matters only to RCL
// and RCR, which shift it into the free bit.
struct TShiftCase {
  const char* What;
  TVMShiftOp Op;
  uint8_t X, CF;
  uint8_t Result, NewCF, OF;
};

class ShiftByOne : public ::testing::TestWithParam<TShiftCase> {};

// For example, rcl 40h with carry 1: 40h moves up to 80h and the carry fills bit 0, giving 81h.
// The old bit 7 was 0, so the new carry is 0, and OF is 1 because the top bit changed.
TEST_P(ShiftByOne, ResultCarryAndOverflow) {
  const TShiftCase& c = GetParam();
  TVMShiftResult<uint8_t> s = shiftOne<uint8_t>(c.Op, c.X, c.CF);
  EXPECT_EQ(s.Value, c.Result);
  EXPECT_EQ(s.CF, c.NewCF);
  EXPECT_EQ(s.OF, c.OF);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ShiftByOne,
                         ::testing::Values(TShiftCase{"shl 81h", shSHL, 0x81, 0, 0x02, 1, 1},
                                           TShiftCase{"shr 81h", shSHR, 0x81, 0, 0x40, 1, 1},
                                           TShiftCase{"sar 81h", shSAR, 0x81, 0, 0xC0, 1, 0},
                                           TShiftCase{"rol 80h", shROL, 0x80, 0, 0x01, 1, 1},
                                           TShiftCase{"ror 01h", shROR, 0x01, 0, 0x80, 1, 1},
                                           TShiftCase{"rcr 01h cf=1", shRCR, 0x01, 1, 0x80, 1, 1},
                                           TShiftCase{"rcl 80h cf=0", shRCL, 0x80, 0, 0x00, 1, 1},
                                           TShiftCase{"rcl 40h cf=1", shRCL, 0x40, 1, 0x81, 0, 1}));

// In a word, bit 7 is not the sign, so 0080h becomes 0040h; a version fixed to bytes would copy
// bit 7 down and give C0h.
TEST(ShiftByOne, SarOfAWordKeepsTheSign) {
  TVMShiftResult<uint16_t> s = shiftOne<uint16_t>(shSAR, 0x0080, 0);
  EXPECT_EQ(s.Value, 0x0040);
  EXPECT_EQ(s.CF, 0);
  EXPECT_EQ(s.OF, 0);
}

TEST(MultiplyDivide, ProductsAndOverflow) {
  EXPECT_EQ(mulUnsigned<uint8_t>(0x10, 0x10).Low, 0x00);
  EXPECT_EQ(mulUnsigned<uint8_t>(0x10, 0x10).High, 0x01);
  // 10h * 10h is 100h, so the high half is not zero and the unsigned product overflows.
  EXPECT_EQ(mulUnsigned<uint8_t>(0x10, 0x10).Overflow, 1);
  auto m = mulSigned<uint8_t>(0xFF, 0x01);  // -1 * 1
  EXPECT_EQ(m.Low | (m.High << 8), 0xFFFF);
  // The signed rule differs: a high half of FFh only repeats the sign of the low half FFh, so -1
  // still fits a byte.
  EXPECT_EQ(m.Overflow, 0);
  EXPECT_EQ(mulSigned<uint8_t>(0x80, 0xFF).Overflow, 1);  // -128 * -1 = 128
  EXPECT_EQ(mulSigned<uint8_t>(0x0A, 0x14).Overflow, 1);  // 200 does not fit
  EXPECT_EQ(mulSigned<uint8_t>(0x0A, 0x0C).Overflow, 0);  // 120 fits
  // -32768 squared is 40000000h; an unsigned reading gives the same bits here.
  EXPECT_EQ(mulSigned<uint16_t>(0x8000, 0x8000).High, 0x4000);
}

// A quotient too wide for its half loses its upper bits, where the processor's own instruction
// would raise interrupt 0. A caller that needs the interrupt cannot learn of it from these two
// fields.
TEST(MultiplyDivide, QuotientsAreCutNotTrapped) {
  // The dividend is twice as wide as the divisor, so -7 is FFF9h. Division rounds toward zero: the
  // quotient is -3 (FDh) and the remainder -1 (FFh) takes the dividend's sign.
  auto q = divSigned<uint8_t>(0xFFF9, 0x02);  // -7 / 2
  EXPECT_EQ(q.Quotient, 0xFD);
  EXPECT_EQ(q.Remainder, 0xFF);
  auto big = divUnsigned<uint8_t>(0x1000, 0x01);
  // 1000h / 1 is 1000h, and its low byte is 00h.
  EXPECT_EQ(big.Quotient, 0x00);
  EXPECT_EQ(big.Remainder, 0x00);
  // 80000000h / -1: 2^31 cut to 16 bits.
  auto edge = divSigned<uint16_t>(0x80000000u, 0xFFFF);
  // The quotient is one more than the largest int32_t, so dividing in 32 signed bits would be
  // undefined in C++; the low 16 bits of 2^31 are zero.
  EXPECT_EQ(edge.Quotient, 0x0000);
  EXPECT_EQ(edge.Remainder, 0x0000);
}

}  // namespace

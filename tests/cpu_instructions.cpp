// Instructions run through the real decode-and-dispatch path (step()), one table row per
// case with the disassembly beside the bytes: arithmetic, decimal adjust, shifts,
// multiply/divide and flag instructions (ports are in cpu_bridge and dev_ports), then the
// stack, control transfer and string instructions that need a little memory set up.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

// Runs machine code bytes on an emulated 8086 and compares registers, flags and memory with values
// worked out by hand. The fixture joins a board and a processor; a test sets registers first, then
// places its code, because the code lands wherever CS:IP points at that moment. Table rows share
// one parameterised body that fills the registers, runs the bytes and checks the outcome, while
// the later tests call step() themselves and look at memory between steps. One step executes a
// whole instruction with its prefix, so a repeated string instruction finishes within a single
// call.
constexpr uint16_t CF = FlagCF, PF = FlagPF, AF = FlagAF, ZF = FlagZF, SF = FlagSF, OF = FlagOF,
                   Arith = CF | PF | AF | ZF | SF | OF;

class CpuMachine : public ::testing::Test {
 protected:
  // The stack starts at 0000:7000 and grows down, away from the code at 7C00. CS:IP is not set
  // here: the tests rely on the processor's reset state of 0000:7C00.
  CpuMachine() {
    Cpu.attachMainBoard(&Board);
    R().ss = 0;
    R().sp = 0x7000;
  }
  // A reference to the live registers, so an assignment through it takes effect at the next step.
  TVMRegister& R() { return Cpu.FVMRegister; }
  // Indexed by linear address, segment * 16 + offset: 3000:1234 is Mem()[0x31234].
  uint8_t* Mem() { return Board.getMemory(); }
  // Places code at CS:IP (0000:7C00 unless moved) and returns its length.
  void load(const std::vector<uint8_t>& code) {
    // IP is read but not moved, so a test that has already stepped must reset IP unless it wants
    // the new code at the current position.
    std::memcpy(Mem() + R().cs * 16 + R().ip, code.data(), code.size());
  }
  // Steps until IP has passed `length` bytes from where it started (for straight code).
  void runStraight(size_t length) {
    // The cast wraps the end as IP itself wraps, at 64 KB.
    uint16_t end = static_cast<uint16_t>(R().ip + length);
    // The test is for equality, so an instruction decoded with the wrong length can jump over the
    // end; the limit of 16 steps then ends the loop and the register checks report the damage.
    for (int i = 0; i < 16 && R().ip != end && !Cpu.isHalted(); ++i) Cpu.step();
  }

  THostScope Scope;
  TVMMainBoard Board;
  TVMCentreProcessorUnit Cpu;
};

// Registers of a row; -1 in an expected field means "as before".
struct TRegSet {
  // The fields are wider than a register so that -1 stays distinct from FFFFh, which rows do
  // expect. In the input set, -1 loads zero.
  int32_t ax = -1, bx = -1, cx = -1, dx = -1, si = -1;
};

// A row sets the whole FLAGS word but compares just the bits in its mask. The wanted value is not
// masked, so a bit wanted outside the mask makes the row fail; a mask and wanted value of 0 skip
// the flag check.
struct TInsCase {
  std::vector<uint8_t> Bytes;
  const char* Asm;
  TRegSet In;
  uint16_t FlagsIn;
  TRegSet Out;
  uint16_t FlagsMask;  // flags compared
  uint16_t FlagsWant;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TInsCase. Without it a failing row would be printed as raw bytes instead of its disassembly.
void PrintTo(const TInsCase& c, std::ostream* os) {
  *os << c.Asm;
}

// WithParamInterface adds GetParam() to a fixture that already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class StraightCode : public CpuMachine, public ::testing::WithParamInterface<TInsCase> {};

TEST_P(StraightCode, RegistersAndFlags) {
  const TInsCase& c = GetParam();
  auto in = [](int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v); };
  R().ax = in(c.In.ax), R().bx = in(c.In.bx), R().cx = in(c.In.cx), R().dx = in(c.In.dx);
  R().si = in(c.In.si);
  Cpu.setFlagsWord(c.FlagsIn);
  load(c.Bytes);
  runStraight(c.Bytes.size());
  // runStraight() also ends quietly when the processor halts, so the halt has to be checked here.
  EXPECT_FALSE(Cpu.isHalted());
  // Falls back from the expected value to the input and then to 0. The cwd row gives no AX result,
  // so AX must still be 7FFFh, and BX, named nowhere in the row, must still be 0. A row therefore
  // also catches a stray write to one of the five registers.
  auto want = [](int32_t out, int32_t before) {
    return static_cast<uint16_t>(out < 0 ? (before < 0 ? 0 : before) : out);
  };
  EXPECT_EQ(R().ax, want(c.Out.ax, c.In.ax)) << c.Asm;
  EXPECT_EQ(R().bx, want(c.Out.bx, c.In.bx)) << c.Asm;
  EXPECT_EQ(R().cx, want(c.Out.cx, c.In.cx)) << c.Asm;
  EXPECT_EQ(R().dx, want(c.Out.dx, c.In.dx)) << c.Asm;
  EXPECT_EQ(R().si, want(c.Out.si, c.In.si)) << c.Asm;
  EXPECT_EQ(Cpu.getFlagsWord() & c.FlagsMask, c.FlagsWant) << c.Asm;
}

// The adc and sbb rows add the incoming carry to FFh, which makes 100h: AL comes back unchanged
// but CF is set (05h + FFh + 1 = 105h). The inc and dec rows start with CF set where they check
// that it is kept. Opcode 83 sign-extends its byte, so 0 + FFFFh gives FFFFh without a carry. The
// cmp row borrows, 1 - 2 = FFh, and the even number of one bits sets PF.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, StraightCode,
    ::testing::Values(
        TInsCase{{0x04, 0x01}, "add al,1", {.ax = 0xFF}, 0, {.ax = 0x00}, Arith, CF | ZF | AF | PF},
        TInsCase{
            {0xFE, 0xC0}, "inc al (CF kept)", {.ax = 0xFF}, CF, {.ax = 0x00}, CF | ZF, CF | ZF},
        TInsCase{{0x40}, "inc ax", {.ax = 0x7FFF}, 0, {.ax = 0x8000}, OF | SF | AF, OF | SF | AF},
        TInsCase{{0x4E}, "dec si", {.si = 0x8000}, CF, {.si = 0x7FFF}, OF | AF | CF, OF | AF | CF},
        TInsCase{{0x14, 0xFF}, "adc al,0FFh", {.ax = 0x05}, CF, {.ax = 0x05}, CF | ZF, CF},
        TInsCase{{0x1C, 0xFF}, "sbb al,0FFh", {.ax = 0x37}, CF, {.ax = 0x37}, CF, CF},
        TInsCase{
            {0x38, 0xD8}, "cmp al,bl", {.ax = 0x01, .bx = 0x02}, 0, {}, Arith, CF | SF | AF | PF},
        TInsCase{{0x31, 0xC0}, "xor ax,ax", {.ax = 0x1234}, Arith, {.ax = 0}, Arith, ZF | PF},
        TInsCase{{0x83, 0xC0, 0xFF}, "add ax,-1", {.ax = 0}, 0, {.ax = 0xFFFF}, CF | SF, SF},
        TInsCase{
            {0x82, 0xC0, 0x01}, "add al,1 (82)", {.ax = 0xFF}, 0, {.ax = 0x00}, CF | ZF, CF | ZF},
        TInsCase{
            {0x81, 0xEB, 0x01, 0x00}, "sub bx,1", {.bx = 0}, 0, {.bx = 0xFFFF}, CF | SF, CF | SF},
        TInsCase{
            {0x85, 0xD8}, "test ax,bx", {.ax = 0xF0, .bx = 0x0F}, CF | OF | AF, {}, Arith, ZF | PF},
        TInsCase{{0xA8, 0x80}, "test al,80h", {.ax = 0x80}, 0, {}, SF | ZF, SF},
        TInsCase{{0x98}, "cbw", {.ax = 0x0080}, 0, {.ax = 0xFF80}, 0, 0},
        TInsCase{{0x99}, "cwd", {.ax = 0x7FFF, .dx = 0x1234}, 0, {.dx = 0}, 0, 0}));

// daa on 9Ah adds 6 for the low digit and 60h for the high one, giving 100h, hence AL 0 with CF
// and AF. aaa on FAh gives 100h too, but AH rises by just the one adjustment, not by a second
// carry out of AL. aam splits 3Fh = 63 into 6 and 3, and the rows with operand 10h or 0 expect the
// same split. aad computes 7 * 10 + 5 = 75 = 4Bh; with AH = 1Ah the product 260 keeps its low
// byte, 4.
INSTANTIATE_TEST_SUITE_P(
    DecimalAdjust, StraightCode,
    ::testing::Values(
        TInsCase{{0x27},
                 "daa (9Ah)",
                 {.ax = 0x9A},
                 0,
                 {.ax = 0x00},
                 CF | AF | ZF | PF | SF,
                 CF | AF | ZF | PF},
        // Nothing to adjust: SF, ZF and PF still follow AL, as on the chip; OF (undefined
        // there) stays as the instruction before left it.
        TInsCase{{0x27}, "daa (12h)", {.ax = 0x12}, ZF | SF | OF, {.ax = 0x12}, Arith, PF | OF},
        TInsCase{{0x2F}, "das (00h, CF)", {.ax = 0x00}, CF, {.ax = 0xA0}, CF | AF, CF},
        TInsCase{{0x37}, "aaa (0Fh)", {.ax = 0x000F}, 0, {.ax = 0x0105}, AF | CF, AF | CF},
        TInsCase{{0x37}, "aaa (FAh)", {.ax = 0x00FA}, 0, {.ax = 0x0100}, AF | CF, AF | CF},
        TInsCase{{0x3F}, "aas (AF)", {.ax = 0x0000}, AF, {.ax = 0xFF0A}, AF | CF, AF | CF},
        TInsCase{{0xD4, 0x0A}, "aam", {.ax = 0x003F}, 0, {.ax = 0x0603}, 0, 0},
        TInsCase{{0xD4, 0x10}, "aam 10h (still 10)", {.ax = 0x003F}, 0, {.ax = 0x0603}, 0, 0},
        TInsCase{{0xD4, 0x00},
                 "aam 0 (no fault)",
                 {.ax = 0x003F},
                 CF | OF,
                 {.ax = 0x0603},
                 CF | OF,
                 CF | OF},
        TInsCase{{0xD5, 0x0A}, "aad", {.ax = 0x0705}, 0, {.ax = 0x004B}, 0, 0},
        TInsCase{{0xD5, 0x0A},
                 "aad (wraps)",
                 {.ax = 0x1A00},
                 CF | AF,
                 {.ax = 0x0004},
                 CF | AF,
                 CF | AF}));

// The one-bit opcodes D0 and D1 compute OF, while the rows shifting by CL expect the incoming OF
// to stay, even when CL is 1. A count of 0 must leave the flags as they were; the 2 in that row's
// wanted value is the fixed bit 1 of FLAGS, which its mask includes. Shifting 01h left by 8 leaves
// the one bit in CF, and by 9 pushes it out, so CF ends clear. rol by 17 on a word equals rol by
// 1, whereas rcr turns 17 bits including CF, so 17 is a full circle.
INSTANTIATE_TEST_SUITE_P(
    ShiftsAndRotates, StraightCode,
    ::testing::Values(
        TInsCase{{0xD0, 0xE0},
                 "shl al,1",
                 {.ax = 0x81},
                 0,
                 {.ax = 0x02},
                 CF | OF | ZF | SF | PF,
                 CF | OF},
        TInsCase{{0xD0, 0xE8}, "shr al,1", {.ax = 0x81}, 0, {.ax = 0x40}, CF | OF, CF | OF},
        TInsCase{{0xD0, 0xF8}, "sar al,1", {.ax = 0x81}, OF, {.ax = 0xC0}, CF | OF, CF},
        TInsCase{{0xD1, 0xF8}, "sar ax,1", {.ax = 0x0080}, CF | OF, {.ax = 0x0040}, CF | OF, 0},
        TInsCase{{0xD0, 0xC0},
                 "rol al,1 (SZP kept)",
                 {.ax = 0x80},
                 ZF | PF,
                 {.ax = 0x01},
                 CF | OF | ZF | PF | SF,
                 CF | OF | ZF | PF},
        TInsCase{{0xD0, 0xD8}, "rcr al,1", {.ax = 0x01}, CF, {.ax = 0x80}, CF | OF, CF | OF},
        TInsCase{{0xD0, 0xD0}, "rcl al,1", {.ax = 0x80}, 0, {.ax = 0x00}, CF | OF | ZF, CF | OF},
        TInsCase{{0xD2, 0xE0},
                 "shl al,cl (0)",
                 {.ax = 0x81, .cx = 0},
                 PF | AF,
                 {.ax = 0x81},
                 0x0FFF,
                 PF | AF | 2},
        TInsCase{{0xD2, 0xE0},
                 "shl al,cl (8)",
                 {.ax = 0x01, .cx = 8},
                 0,
                 {.ax = 0x00},
                 CF | ZF,
                 CF | ZF},
        TInsCase{
            {0xD2, 0xE0}, "shl al,cl (9)", {.ax = 0x01, .cx = 9}, CF, {.ax = 0x00}, CF | ZF, ZF},
        TInsCase{{0xD2, 0xE0},
                 "shl al,cl (1: OF kept)",
                 {.ax = 0x81, .cx = 1},
                 0,
                 {.ax = 0x02},
                 CF | OF,
                 CF},
        TInsCase{{0xD3, 0xC0},
                 "rol ax,cl (17)",
                 {.ax = 0x8001, .cx = 17},
                 OF,
                 {.ax = 0x0003},
                 CF | OF,
                 CF | OF},
        TInsCase{{0xD3, 0xD8},
                 "rcr ax,cl (17 = none)",
                 {.ax = 0x1234, .cx = 17},
                 CF,
                 {.ax = 0x1234},
                 CF,
                 CF}));

// CF and OF report a product that does not fit the lower half. For imul that means AH is not the
// sign extension of AL: 120 = 0078h fits, 200 = 00C8h and 128 = 0080h do not. A quotient too large
// for its register is cut and enters no interrupt: 1000h / 1 leaves AL = 00h. Signed division
// rounds toward zero, so -7 / 2 gives AL = FDh (-3) and remainder AH = FFh (-1).
INSTANTIATE_TEST_SUITE_P(
    MultiplyDivide, StraightCode,
    ::testing::Values(
        TInsCase{
            {0xF6, 0xE3}, "mul bl", {.ax = 0x10, .bx = 0x10}, 0, {.ax = 0x0100}, CF | OF, CF | OF},
        TInsCase{{0xF7, 0xE3},
                 "mul bx",
                 {.ax = 0x8000, .bx = 4, .dx = 0x55},
                 0,
                 {.ax = 0, .dx = 2},
                 CF | OF,
                 CF | OF},
        TInsCase{{0xF6, 0xEB},
                 "imul bl (-1*1)",
                 {.ax = 0xFF, .bx = 0x01},
                 CF,
                 {.ax = 0xFFFF},
                 CF | OF,
                 0},
        TInsCase{{0xF6, 0xEB},
                 "imul bl (-128*-1)",
                 {.ax = 0x80, .bx = 0xFF},
                 0,
                 {.ax = 0x0080},
                 CF | OF,
                 CF | OF},
        TInsCase{{0xF6, 0xEB},
                 "imul bl (200)",
                 {.ax = 0x0A, .bx = 0x14},
                 0,
                 {.ax = 0x00C8},
                 CF | OF,
                 CF | OF},
        TInsCase{
            {0xF6, 0xEB}, "imul bl (120)", {.ax = 0x0A, .bx = 0x0C}, 0, {.ax = 0x0078}, CF | OF, 0},
        TInsCase{{0xF6, 0xF3},
                 "div bl (quotient cut)",
                 {.ax = 0x1000, .bx = 0x01},
                 0,
                 {.ax = 0x0000},
                 0,
                 0},
        TInsCase{
            {0xF6, 0xFB}, "idiv bl (-7/2)", {.ax = 0xFFF9, .bx = 0x02}, 0, {.ax = 0xFFFD}, 0, 0},
        TInsCase{{0xF7, 0xFB},
                 "idiv bx (80000000h/-1)",
                 {.ax = 0, .bx = 0xFFFF, .dx = 0x8000},
                 0,
                 {.ax = 0, .dx = 0},
                 0,
                 0},
        TInsCase{{0xF7, 0xF3},
                 "div bx",
                 {.ax = 0x0005, .bx = 0x0010, .dx = 0x0001},
                 0,
                 {.ax = 0x1000, .dx = 0x0005},
                 0,
                 0},
        TInsCase{{0xF6, 0xDB}, "neg bl (0)", {.bx = 0x00}, CF, {.bx = 0x00}, CF, 0},
        TInsCase{{0xF6, 0xDB}, "neg bl (80h)", {.bx = 0x80}, 0, {.bx = 0x80}, CF | OF, CF | OF},
        TInsCase{{0xF6, 0xD3}, "not bl", {.bx = 0x0F}, 0, {.bx = 0xF0}, Arith, 0},
        TInsCase{{0xF6, 0xC3, 0x0F},
                 "test bl,0Fh",
                 {.bx = 0xF0},
                 CF | OF | AF,
                 {.bx = 0xF0},
                 Arith,
                 ZF | PF}));

// sahf followed by lahf shows the fixed bits of the low flag byte: FFh comes back as D7h because
// bits 3 and 5 read 0 and bit 1 reads 1.
INSTANTIATE_TEST_SUITE_P(
    Flags, StraightCode,
    ::testing::Values(
        TInsCase{{0x9E, 0x9F}, "sahf; lahf", {.ax = 0xFF00}, 0, {.ax = 0xD700}, 0, 0},
        TInsCase{{0xF5}, "cmc", {}, CF, {}, CF, 0}, TInsCase{{0xF9}, "stc", {}, 0, {}, CF, CF},
        TInsCase{{0xFD, 0xFB}, "std; sti", {}, 0, {}, FlagDF | FlagIF, FlagDF | FlagIF},
        TInsCase{
            {0x90, 0x9B, 0xF0, 0x40}, "nop; wait; lock inc ax", {.ax = 1}, 0, {.ax = 2}, 0, 0}));

// ---- stack, control transfer, memory operands ----

TEST_F(CpuMachine, PushAndPopWrapSPWithinTheSegment) {
  // With SP = 0 the push must wrap to offset FFFEh of the same segment, linear 2FFFEh, not step
  // below it to 1FFFEh.
  R().ss = 0x2000, R().sp = 0, R().ax = 0xBEEF;
  load({0x50, 0x5B});  // push ax; pop bx
  Cpu.step();
  EXPECT_EQ(R().sp, 0xFFFE);
  EXPECT_EQ(Board.readWord(0x20000 + 0xFFFE), 0xBEEF);
  Cpu.step();
  EXPECT_EQ(R().sp, 0x0000);
  EXPECT_EQ(R().bx, 0xBEEF);
}

TEST_F(CpuMachine, PushSPPushesTheValueBeforeAndPopSPKeepsThePoppedWord) {
  R().sp = 0x1000;
  load({0x54, 0x5C});  // push sp; pop sp
  // Clears the slot so that the 1000h found there can only come from the push.
  Board.writeWord(0x0FFE, 0);
  Cpu.step();
  EXPECT_EQ(Board.readWord(0x0FFE), 0x1000);
  EXPECT_EQ(R().sp, 0x0FFE);
  // Replaces the pushed word so that the next check can tell the popped value, 1234h, from an SP
  // that was merely incremented back to 1000h.
  Board.writeWord(0x0FFE, 0x1234);
  Cpu.step();
  EXPECT_EQ(R().sp, 0x1234);
}

TEST_F(CpuMachine, CallFarAndRetfPairUp) {
  load({0x9A, 0x34, 0x12, 0x00, 0x30});                                 // call 3000:1234
  // The linear address of 3000:1234, where the call lands.
  Mem()[0x31234] = 0xCA, Mem()[0x31235] = 0x04, Mem()[0x31236] = 0x00;  // retf 4
  Cpu.step();
  EXPECT_EQ(R().cs, 0x3000);
  EXPECT_EQ(R().ip, 0x1234);
  EXPECT_EQ(Board.readWord(0x7000 - 2), 0x0000);  // CS first
  // The call is five bytes long, so the return offset is 7C00h + 5.
  EXPECT_EQ(Board.readWord(0x7000 - 4), 0x7C05);  // then IP
  Cpu.step();
  EXPECT_EQ(R().cs, 0x0000);
  EXPECT_EQ(R().ip, 0x7C05);
  // Popping IP and CS brings SP back to 7000h; the operand then releases 4 bytes more.
  EXPECT_EQ(R().sp, 0x7000 + 4);
}

TEST_F(CpuMachine, RetImmRemovesTheExtraBytes) {
  // The return address takes 2 bytes and the operand 4, so SP ends at 6FFAh + 6 = 7000h.
  R().sp = 0x6FFA;
  Board.writeWord(0x6FFA, 0x9000);
  load({0xC2, 0x04, 0x00});  // ret 4
  Cpu.step();
  EXPECT_EQ(R().ip, 0x9000);
  EXPECT_EQ(R().sp, 0x7000);
}

TEST_F(CpuMachine, ShortJumpsAndTheLoopFamily) {
  // The displacement counts from the next instruction: 7C02h - 2 = 7C00h. IP is back at the start,
  // so the second load() overwrites this jump without a reset.
  load({0xEB, 0xFE});  // jmp $
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C00);
  load({0xEB, 0x80});  // jmp -128
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C02 - 128);

  R().ip = 0x7C00, R().cx = 0;
  // CX is decremented before it is tested, so 0 becomes FFFFh and the loop jumps 65535 times; the
  // 65536th step brings CX to 0 and falls through. The bound of 70000 keeps a broken loop from
  // hanging the test.
  load({0xE2, 0xFE});  // loop $ with CX = 0: 65536 times
  int steps = 0;
  do {
    Cpu.step();
    ++steps;
  } while (R().ip == 0x7C00 && steps < 70000);
  EXPECT_EQ(steps, 65536);
  EXPECT_EQ(R().cx, 0);

  R().ip = 0x7C00, R().cx = 0;
  // jcxz tests CX without decrementing it, so it jumps to 7C02h + 10h and CX stays 0.
  load({0xE3, 0x10});  // jcxz
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C12);
  EXPECT_EQ(R().cx, 0);

  R().ip = 0x7C00, R().cx = 1;
  // ZF alone would allow the jump, so falling through to 7C02h shows that the exhausted CX stops
  // it.
  Cpu.setZF(1);
  load({0xE1, 0x10});  // loopz with CX = 1 never jumps
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C02);
  EXPECT_EQ(R().cx, 0);
}

TEST_F(CpuMachine, CallSPJumpsToSPAfterThePush) {
  R().sp = 0x5000;
  load({0xFF, 0xD4});  // call sp
  Cpu.step();
  // The target is read after the push has lowered SP by 2, so execution continues at the very word
  // that holds the return address.
  EXPECT_EQ(R().ip, 0x4FFE);
  EXPECT_EQ(Board.readWord(0x4FFE), 0x7C02);
}

TEST_F(CpuMachine, IretRestoresFlagsIncludingBits12To15) {
  R().sp = 0x6FFA;
  Board.writeWord(0x6FFA, 0x1111);
  Board.writeWord(0x6FFC, 0x2222);
  Board.writeWord(0x6FFE, 0xA300);  // IF, TF, bits 12-15 = A
  load({0xCF});
  Cpu.step();
  // TF loaded by IRET does not trap after IRET itself: a trap here would have replaced this IP and
  // cleared TF.
  EXPECT_EQ(R().ip, 0x1111);
  EXPECT_EQ(R().cs, 0x2222);
  EXPECT_EQ(Cpu.getIF(), 1);
  EXPECT_EQ(Cpu.getTF(), 1);
  EXPECT_EQ(Cpu.getFlagsWord() & 0xF000, 0xA000);
}

TEST_F(CpuMachine, DivideByZeroEntersInterruptZeroWithTheNextOffset) {
  // A vector holds the offset first and then the segment, so vector 0 leads to 0050:0100.
  Board.writeWord(0, 0x0100), Board.writeWord(2, 0x0050);
  R().ax = 0x1234, R().bx = 0;
  // IF is set so that its clearing on entry can be seen, while the pushed copy must still hold
  // 0202h.
  Cpu.setFlagsWord(0x0202);
  load({0xF6, 0xF3});  // div bl
  Cpu.step();
  EXPECT_EQ(R().cs, 0x0050);
  EXPECT_EQ(R().ip, 0x0100);
  EXPECT_EQ(R().ax, 0x1234);
  // The frame from the top of the stack is IP, CS, FLAGS. The saved offset is past the two-byte
  // DIV, so a handler that returns does not run the division again.
  EXPECT_EQ(Board.readWord(0x7000 - 6), 0x7C02);
  EXPECT_EQ(Board.readWord(0x7000 - 4), 0x0000);
  EXPECT_EQ(Board.readWord(0x7000 - 2), 0x0202);
  EXPECT_EQ(Cpu.getIF(), 0);
}

TEST_F(CpuMachine, IntoEntersVectorFourOnlyWithOF) {
  // Vector 4 is at 4 * 4 = 16. The first step relies on OF being clear after reset; IP is then
  // rewound to run the same byte with OF set.
  Board.writeWord(16, 0x0400), Board.writeWord(18, 0x0000);
  load({0xCE});
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C01);
  R().ip = 0x7C00;
  Cpu.setOF(1);
  Cpu.step();
  EXPECT_EQ(R().ip, 0x0400);
}

TEST_F(CpuMachine, MovSegmentRegistersAndANewCodeSegment) {
  R().ax = 0x0800;
  load({0x8E, 0xC8});             // mov cs,ax
  // IP carries on at 7C02h while the segment base moves, so the next fetch is at 0800h * 16 +
  // 7C02h.
  Mem()[0x8000 + 0x7C02] = 0x40;  // inc ax, fetched from the new CS
  Cpu.step();
  EXPECT_EQ(R().cs, 0x0800);
  Cpu.step();
  EXPECT_EQ(R().ax, 0x0801);
}

TEST_F(CpuMachine, LesAndLdsLoadAFarPointer) {
  R().ds = 0x1000, R().bx = 0x0010;
  Board.writeWord(0x10010, 0x5678);
  Board.writeWord(0x10012, 0x9ABC);
  // LDS has to come second: it replaces DS, through which both instructions read the pointer.
  load({0xC4, 0x37, 0xC5, 0x3F});  // les si,[bx]; lds di,[bx]
  runStraight(4);
  EXPECT_EQ(R().si, 0x5678);
  EXPECT_EQ(R().es, 0x9ABC);
  EXPECT_EQ(R().di, 0x5678);
  EXPECT_EQ(R().ds, 0x9ABC);
}

TEST_F(CpuMachine, LeaAndXlatWrapTheOffset) {
  R().bx = 0xFFFF, R().si = 0x0002;
  // FFFFh + 2 = 10001h, cut to 16 bits: the result is the offset 1, with no memory read.
  load({0x8D, 0x00});  // lea ax,[bx+si]
  Cpu.step();
  EXPECT_EQ(R().ax, 0x0001);
  R().ds = 0x2000, R().ax = 0x0001, R().ip = 0x7C00;
  Mem()[0x20000] = 0x77;
  load({0xD7});  // xlat: [FFFFh + 1] wraps to offset 0
  Cpu.step();
  EXPECT_EQ(R().al, 0x77);
}

TEST_F(CpuMachine, WordAtOffsetFFFFContinuesLinearly) {
  R().ds = 0x1000, R().bx = 0xFFFF;
  // The high byte comes from the next linear address, 20000h, not from offset 0 of the segment at
  // 10000h. This differs from xlat, where the offset itself wraps before the access.
  Mem()[0x1FFFF] = 0x34, Mem()[0x20000] = 0x12;
  load({0x8B, 0x07});  // mov ax,[bx]
  Cpu.step();
  EXPECT_EQ(R().ax, 0x1234);
}

TEST_F(CpuMachine, PopEvUsesTheAddressFormedBeforeSPChanges) {
  R().sp = 0x6FFE;
  Board.writeWord(0x6FFE, 0xCAFE);
  load({0x8F, 0x44, 0x02});  // pop word [si+2], SI = 6FFC: the old top of stack
  R().si = 0x6FFC;
  Cpu.step();
  EXPECT_EQ(Board.readWord(0x6FFE), 0xCAFE);
  EXPECT_EQ(R().sp, 0x7000);
}

TEST_F(CpuMachine, XchgSwapsBothOperands) {
  R().ax = 0x1111, R().di = 0x2222, R().bx = 0x0102;
  // The second instruction swaps the two halves of BX, so 0102h becomes 0201h.
  load({0x97, 0x86, 0xDF});  // xchg ax,di; xchg bh,bl
  runStraight(3);
  EXPECT_EQ(R().ax, 0x2222);
  EXPECT_EQ(R().di, 0x1111);
  EXPECT_EQ(R().bx, 0x0201);
}

// ---- string instructions ----

class StringOps : public CpuMachine {
 protected:
  // Runs after the CpuMachine constructor, so the board is attached and the stack is set. The
  // source at 1000:0100 (linear 10100h) gets the bytes A0h to A7h, and the destination is
  // 2000:0200 (linear 20200h); the distinct bytes show which element was copied.
  StringOps() {
    R().ds = 0x1000, R().es = 0x2000, R().si = 0x0100, R().di = 0x0200;
    for (int i = 0; i < 8; ++i) Mem()[0x10100 + i] = static_cast<uint8_t>(0xA0 + i);
  }
};

TEST_F(StringOps, RepMovsbWithCXZeroChangesNothing) {
  R().cx = 0;
  load({0xF3, 0xA4});
  Cpu.step();
  EXPECT_EQ(R().si, 0x0100);
  EXPECT_EQ(R().di, 0x0200);
  // Relies on the memory of a new board reading zero here.
  EXPECT_EQ(Mem()[0x20200], 0);
  // Even with nothing to repeat, IP must pass both the prefix and the opcode.
  EXPECT_EQ(R().ip, 0x7C02);
}

TEST_F(StringOps, MovsbWithoutPrefixCopiesOneAndLeavesCX) {
  R().cx = 5;
  load({0xA4});
  Cpu.step();
  EXPECT_EQ(Mem()[0x20200], 0xA0);
  EXPECT_EQ(R().cx, 5);
  EXPECT_EQ(R().si, 0x0101);
}

TEST_F(StringOps, RepMovswDownwardWithDF) {
  // SI and DI start at the last of the three words, since DF makes them step down by 2: the copies
  // go from 10104h, 10102h and 10100h, and both registers end 6 lower.
  R().cx = 3, R().si = 0x0104, R().di = 0x0204;
  Cpu.setDF(1);
  load({0xF3, 0xA5});
  Cpu.step();
  EXPECT_EQ(R().si, 0x0104 - 6);
  EXPECT_EQ(R().di, 0x0204 - 6);
  EXPECT_EQ(Board.readWord(0x20200), 0xA1A0);
  EXPECT_EQ(Board.readWord(0x20204), 0xA5A4);
  EXPECT_EQ(R().cx, 0);
}

TEST_F(StringOps, RepeCmpsbStopsAtTheFirstDifference) {
  R().cx = 5;
  // Makes the first pair differ, A0h against 00h. The differing pair still counts: CX drops from 5
  // to 4 and both pointers move past it.
  Mem()[0x20200] = 0x00;
  load({0xF3, 0xA6});
  Cpu.step();
  EXPECT_EQ(R().cx, 4);
  EXPECT_EQ(Cpu.getZF(), 0);
  EXPECT_EQ(R().si, 0x0101);
  EXPECT_EQ(R().di, 0x0201);
}

TEST_F(StringOps, RepneScasbStopsPastTheMatch) {
  // A4h is the fifth byte, so five comparisons run: CX = 10 - 5 and DI = 0100h + 5, one past the
  // match.
  R().cx = 10, R().es = 0x1000, R().di = 0x0100, R().al = 0xA4;
  load({0xF2, 0xAE});
  Cpu.step();
  EXPECT_EQ(Cpu.getZF(), 1);
  EXPECT_EQ(R().cx, 5);
  EXPECT_EQ(R().di, 0x0105);
}

TEST_F(StringOps, RepneMovsbCopiesLikeRep) {
  R().cx = 4;
  // For a move, F2 repeats on CX alone and does not consult ZF, so the four bytes are copied as
  // with F3.
  load({0xF2, 0xA4});
  Cpu.step();
  EXPECT_EQ(Board.readWord(0x20202), 0xA3A2);
  EXPECT_EQ(R().cx, 0);
}

TEST_F(StringOps, RepLodsbLeavesTheLastByte) {
  R().cx = 4;
  load({0xF3, 0xAC});
  Cpu.step();
  EXPECT_EQ(R().al, 0xA3);
}

TEST_F(StringOps, RepStoswFillsWords) {
  R().cx = 3, R().ax = 0xBEEF;
  load({0xF3, 0xAB});
  Cpu.step();
  EXPECT_EQ(Board.readWord(0x20200), 0xBEEF);
  EXPECT_EQ(Board.readWord(0x20204), 0xBEEF);
  EXPECT_EQ(R().di, 0x0206);
}

TEST_F(StringOps, OverrideChangesTheSourceNeverTheDestination) {
  R().cx = 1;
  R().ss = 0x3000;
  Mem()[0x30100] = 0x5A;
  load({0x36, 0xA4});  // ss: movsb
  Cpu.step();
  EXPECT_EQ(Mem()[0x20200], 0x5A);
  // AL equals the byte that the movsb just stored at ES:0200. The test put nothing at SS:0200, so
  // a match shows that the prefix did not redirect the comparison.
  R().ip = 0x7C00, R().di = 0x0200, R().al = 0x5A;
  load({0x36, 0xAE});  // ss: scasb still compares with ES:DI
  Cpu.step();
  EXPECT_EQ(Cpu.getZF(), 1);
}

TEST_F(StringOps, RepMovsbIntoItsOwnSourceRepeatsThePattern) {
  R().cx = 4, R().es = 0x1000, R().di = 0x0101;  // destination one byte ahead of the source
  load({0xF3, 0xA4});
  Cpu.step();
  // Each copied byte becomes the source of the next, so four copies spread A0h over five bytes. A
  // block copy that preserved overlapping data would leave A0h, A0h, A1h, A2h, A3h instead.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Mem()[0x10100 + i], 0xA0) << i;
}

TEST_F(StringOps, RepStosbWrapsDIWithinTheSegment) {
  R().cx = 3, R().di = 0xFFFF, R().al = 0x5A;
  load({0xF3, 0xAA});
  Cpu.step();
  EXPECT_EQ(Mem()[0x2FFFF], 0x5A);
  EXPECT_EQ(Mem()[0x20000], 0x5A);
  EXPECT_EQ(Mem()[0x20001], 0x5A);
  // The first byte goes to 2FFFFh and DI then wraps to 0, so the rest land at 20000h and 20001h. A
  // fill that simply ran on in linear memory would write here.
  EXPECT_EQ(Mem()[0x30000], 0x00);
  EXPECT_EQ(R().di, 0x0002);
}

TEST_F(StringOps, RepeCmpswWithCXZeroLeavesTheFlags) {
  R().cx = 0;
  Cpu.setFlagsWord(0x0002);
  load({0xF3, 0xA7});
  Cpu.step();
  // With no comparison made there is no result to take flags from, so the word set above must come
  // back unchanged.
  EXPECT_EQ(Cpu.getFlagsWord(), 0x0002);
}

TEST_F(StringOps, RepeCmpsbOverEqualStringsRunsOutOfCX) {
  R().cx = 3, R().es = 0x1000, R().di = 0x0100;  // compares the source with itself
  load({0xF3, 0xA6});
  Cpu.step();
  EXPECT_EQ(R().cx, 0);
  // Together with CX = 0 this tells a full match from a stop at a difference, which would leave ZF
  // clear.
  EXPECT_EQ(Cpu.getZF(), 1);
  EXPECT_EQ(R().si, 0x0103);
}

TEST_F(StringOps, CmpsbFlagsAreSourceMinusDestination) {
  // 1 - 2 borrows and sets CF; subtracting the other way round, 2 - 1, would leave it clear.
  Mem()[0x10100] = 0x01, Mem()[0x20200] = 0x02;
  load({0xA6});
  Cpu.step();
  EXPECT_EQ(Cpu.getCF(), 1);
  EXPECT_EQ(Cpu.getZF(), 0);
}

}  // namespace

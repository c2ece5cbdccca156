// The decoder's forms and prefixes: which fields each encoding fills, how far IP moves,
// effective addresses with their default segments and 16-bit offset wrap, and prefixes
// (the last one wins, they act on one instruction only, ESC consumes two bytes).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

// Fixture that runs the decoder on bytes placed at 0000:7C00 with a known register set. A test
// either decodes only, calling prepareIns and then deCodeInsStuff and reading the decoder's
// fields, or executes whole instructions with Cpu.step and reads registers and memory. The three
// data segments start 64K apart, so the linear address of a memory operand also shows which
// segment was chosen.
class Decoder : public ::testing::Test {
 protected:
  Decoder() {
    Cpu.attachMainBoard(&Board);
    TVMRegister& r = R();
    // BX is FFFFh so that adding even a small index or displacement to it passes 16 bits, which
    // makes the offset wrap visible.
    r.bx = 0xFFFF, r.si = 0x0002, r.di = 0x0100, r.bp = 0x0004;
    // CS:IP must match the fixed offset in load(): 0000:7C00 is linear 7C00h.
    r.ds = 0x1000, r.es = 0x2000, r.ss = 0x3000, r.cs = 0x0000, r.ip = 0x7C00;
  }
  TVMRegister& R() { return Cpu.FVMRegister; }
  TVMDeCodeBlock& D() { return *Cpu.deCodeBlock(); }
  uint8_t* Mem() { return Board.getMemory(); }
  // Copies to linear 7C00h whatever CS:IP holds, so a test that moves CS:IP has to place its own
  // bytes. Memory after the code is left as it was.
  void load(const std::vector<uint8_t>& code) {
    std::memcpy(Mem() + 0x7C00, code.data(), code.size());
  }
  // The decoder gives register operands as host pointers into the register file, so tests compare
  // addresses, not values.
  uint8_t* reg(size_t offset) { return reinterpret_cast<uint8_t*>(&R()) + offset; }

  // Members are destroyed in reverse order: the processor goes before the board it is attached to,
  // and the scope outlives both.
  THostScope Scope;
  TVMMainBoard Board;
  TVMCentreProcessorUnit Cpu;
};

// Marks a field the row says nothing about. It is negative because 0 is a real expectation, such
// as group field 0 or no prefix.
constexpr int32_t Unchecked = -1;

// Registers at decode time: BX FFFF, SI 0002, DI 0100, BP 0004; DS 1000, ES 2000, SS 3000.
struct TDecodeCase {
  std::vector<uint8_t> Bytes;
  const char* Asm;
  // Compared in every row, hence no default.
  int Advance;                   // IP after decoding, minus 7C00h
  // EALinear and EAReg both describe FEffectiveAddr, so a row sets at most one of them.
  int32_t EALinear = Unchecked;  // memory operand's linear address
  int32_t EAReg = Unchecked;     // or its byte offset in the register file
  int32_t GReg = Unchecked;      // FRegOperand's byte offset in the register file
  int32_t Imm8 = Unchecked, Imm16 = Unchecked, Group = Unchecked;
  int32_t SegPrefix = Unchecked, RepPrefix = Unchecked;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TDecodeCase. Failures then show the assembly text instead of raw bytes.
void PrintTo(const TDecodeCase& c, std::ostream* os) {
  *os << c.Asm;
}

// The host is little-endian, so AL shares the offset of AX and AH is one byte above. A row with AL
// as its register operand therefore expects AX.
constexpr int32_t AX = offsetof(TVMRegister, eax), BX = offsetof(TVMRegister, ebx), AH = AX + 1,
                  ES = offsetof(TVMRegister, es);

// Decoder already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DecodeForms : public Decoder, public ::testing::WithParamInterface<TDecodeCase> {};

TEST_P(DecodeForms, FieldsAndLength) {
  const TDecodeCase& c = GetParam();
  load(c.Bytes);
  D().prepareIns();
  // Fatal on failure, since the fields checked below mean nothing if decoding was refused.
  ASSERT_TRUE(D().deCodeInsStuff());
  // Nothing is executed here: the decoder itself moves IP past the instruction.
  EXPECT_EQ(R().ip - 0x7C00, c.Advance);
  if (c.EALinear != Unchecked) {
    EXPECT_EQ(D().FEffectiveAddr - Mem(), c.EALinear);
  }
  if (c.EAReg != Unchecked) {
    EXPECT_EQ(D().FEffectiveAddr, reg(c.EAReg));
  }
  if (c.GReg != Unchecked) {
    EXPECT_EQ(D().FRegOperand, reg(c.GReg));
  }
  if (c.Imm8 != Unchecked) {
    EXPECT_EQ(D().FImm8, c.Imm8);
  }
  if (c.Imm16 != Unchecked) {
    EXPECT_EQ(D().FImm16, c.Imm16);
  }
  if (c.Group != Unchecked) {
    EXPECT_EQ(D().FGroupOp, c.Group);
  }
  if (c.SegPrefix != Unchecked) {
    EXPECT_EQ(D().FSegPrefix, c.SegPrefix);
  }
  if (c.RepPrefix != Unchecked) {
    EXPECT_EQ(D().FRepPrefix, c.RepPrefix);
  }
}

// Offsets are cut to 16 bits before the segment base is added. [bx+si] gives FFFFh + 2 = 10001h,
// cut to 0001h, so linear 10001h in DS. [si-3] sign-extends FDh to FFFDh, and 2 + FFFDh = FFFFh,
// so 1FFFFh. [bp-2] gives 4 + FFFEh, cut to 2, and BP defaults to SS, so 30002h. The 83h form
// likewise extends its byte FFh, so the row expects FFFFh in FImm16, while 80h leaves FFh in
// FImm8.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeForms,
    ::testing::Values(
        TDecodeCase{.Bytes = {0x26, 0x2E, 0x8B, 0x07},
                    .Asm = "mov ax,[cs:bx] (26 2E: last wins)",
                    .Advance = 4,
                    .EALinear = 0x0FFFF,
                    .SegPrefix = 0x2E},
        TDecodeCase{.Bytes = {0xF3, 0xF2, 0xA6},
                    .Asm = "repne cmpsb (F3 F2)",
                    .Advance = 3,
                    .RepPrefix = 0xF2},
        TDecodeCase{.Bytes = {0x36, 0x8B, 0x07},
                    .Asm = "mov ax,[ss:bx]",
                    .Advance = 3,
                    .EALinear = 0x30000 + 0xFFFF},
        TDecodeCase{.Bytes = {0x3E, 0x8B, 0x46, 0x02},
                    .Asm = "mov ax,[ds:bp+2]",
                    .Advance = 4,
                    .EALinear = 0x10006},
        TDecodeCase{.Bytes = {0x8B, 0x00},
                    .Asm = "mov ax,[bx+si] (wraps)",
                    .Advance = 2,
                    .EALinear = 0x10001,
                    .GReg = AX},
        TDecodeCase{.Bytes = {0x8B, 0x86, 0xFE, 0xFF},
                    .Asm = "mov ax,[bp-2]",
                    .Advance = 4,
                    .EALinear = 0x30002},
        TDecodeCase{.Bytes = {0x8B, 0x44, 0xFD},
                    .Asm = "mov ax,[si-3] (wraps)",
                    .Advance = 3,
                    .EALinear = 0x1FFFF},
        TDecodeCase{.Bytes = {0x8B, 0x36, 0x34, 0x12},
                    .Asm = "mov si,[1234h]",
                    .Advance = 4,
                    .EALinear = 0x11234},
        TDecodeCase{
            .Bytes = {0x8B, 0xC3}, .Asm = "mov ax,bx", .Advance = 2, .EAReg = BX, .GReg = AX},
        TDecodeCase{
            .Bytes = {0x8A, 0xC4}, .Asm = "mov al,ah", .Advance = 2, .EAReg = AH, .GReg = AX},
        TDecodeCase{.Bytes = {0x83, 0xC0, 0xFF},
                    .Asm = "add ax,-1",
                    .Advance = 3,
                    .Imm16 = 0xFFFF,
                    .Group = 0},
        TDecodeCase{.Bytes = {0x80, 0xC0, 0xFF},
                    .Asm = "add al,0FFh",
                    .Advance = 3,
                    .Imm8 = 0xFF,
                    .Group = 0},
        TDecodeCase{.Bytes = {0x81, 0x87, 0x00, 0x01, 0x34, 0x12},
                    .Asm = "add word [bx+100h],1234h",
                    .Advance = 6,
                    .EALinear = 0x100FF,
                    .Imm16 = 0x1234},
        TDecodeCase{.Bytes = {0xF6, 0xC0, 0x55},
                    .Asm = "test al,55h",
                    .Advance = 3,
                    .Imm8 = 0x55,
                    .Group = 0},
        TDecodeCase{.Bytes = {0xF6, 0xD0}, .Asm = "not al", .Advance = 2, .Group = 2},
        TDecodeCase{.Bytes = {0xF7, 0xC3, 0x34, 0x12},
                    .Asm = "test bx,1234h",
                    .Advance = 4,
                    .Imm16 = 0x1234},
        TDecodeCase{
            .Bytes = {0xC4, 0x1E, 0x34, 0x12}, .Asm = "les bx,[1234h]", .Advance = 4, .GReg = BX},
        TDecodeCase{
            .Bytes = {0xC5, 0x1E, 0x34, 0x12}, .Asm = "lds bx,[1234h]", .Advance = 4, .GReg = BX},
        TDecodeCase{.Bytes = {0xC7, 0x06, 0x34, 0x12, 0x78, 0x56},
                    .Asm = "mov word [1234h],5678h",
                    .Advance = 6,
                    .EALinear = 0x11234,
                    .Imm16 = 0x5678},
        TDecodeCase{.Bytes = {0xC6, 0x47, 0x01, 0x99},
                    .Asm = "mov byte [bx+1],99h",
                    .Advance = 4,
                    .EALinear = 0x10000,
                    .Imm8 = 0x99},
        TDecodeCase{.Bytes = {0xA1, 0x34, 0x12},
                    .Asm = "mov ax,[1234h]",
                    .Advance = 3,
                    .EALinear = 0x11234},
        TDecodeCase{.Bytes = {0x26, 0xA2, 0x34, 0x12},
                    .Asm = "mov [es:1234h],al",
                    .Advance = 4,
                    .EALinear = 0x21234},
        TDecodeCase{
            .Bytes = {0xB8, 0x34, 0x12}, .Asm = "mov ax,1234h", .Advance = 3, .Imm16 = 0x1234},
        TDecodeCase{.Bytes = {0xB4, 0x12}, .Asm = "mov ah,12h", .Advance = 2, .Imm8 = 0x12},
        TDecodeCase{
            .Bytes = {0x05, 0x34, 0x12}, .Asm = "add ax,1234h", .Advance = 3, .Imm16 = 0x1234},
        TDecodeCase{.Bytes = {0x0C, 0x12}, .Asm = "or al,12h", .Advance = 2, .Imm8 = 0x12},
        TDecodeCase{.Bytes = {0xD0, 0xE0}, .Asm = "shl al,1", .Advance = 2, .Group = 4},
        TDecodeCase{.Bytes = {0xFF, 0x36, 0x34, 0x12},
                    .Asm = "push word [1234h]",
                    .Advance = 4,
                    .EALinear = 0x11234,
                    .Group = 6},
        TDecodeCase{.Bytes = {0xE8, 0x00, 0x10}, .Asm = "call +1000h", .Advance = 3},
        TDecodeCase{.Bytes = {0x9A, 0x34, 0x12, 0x78, 0x56}, .Asm = "call 5678:1234", .Advance = 5},
        TDecodeCase{.Bytes = {0xCD, 0x21}, .Asm = "int 21h", .Advance = 2},
        TDecodeCase{.Bytes = {0xD4, 0x0A}, .Asm = "aam", .Advance = 2},
        TDecodeCase{.Bytes = {0xD8, 0x06, 0x34, 0x12},
                    .Asm = "esc with [disp16]: two bytes only",
                    .Advance = 2},
        TDecodeCase{.Bytes = {0xDD, 0x87, 0x34, 0x12},
                    .Asm = "esc with [bx+disp16]: two bytes only",
                    .Advance = 2},
        TDecodeCase{.Bytes = {0xF0, 0xF0, 0x90},
                    .Asm = "lock lock nop",
                    .Advance = 3,
                    .SegPrefix = 0,
                    .RepPrefix = 0}));

// E0h is mod 3, reg 4, rm 0. Only the low two bits of reg select the segment register, so 4 (100b)
// selects the same one as 0, ES.
TEST_F(Decoder, SegmentRegisterMovesUseBitsThreeAndFour) {
  load({0x8E, 0xE0});  // reg field 4 names ES
  D().prepareIns();
  ASSERT_TRUE(D().deCodeInsStuff());
  EXPECT_EQ(reinterpret_cast<uint8_t*>(D().FSegOperand), reg(ES));
}

// The offset comes before the segment, each low byte first: 34 12 is 1234h and 78 56 is 5678h.
TEST_F(Decoder, FarPointerAndWordParameters) {
  load({0x9A, 0x34, 0x12, 0x78, 0x56});
  D().prepareIns();
  ASSERT_TRUE(D().deCodeInsStuff());
  EXPECT_EQ(D().FParam16, 0x1234);
  EXPECT_EQ(D().FParamSeg, 0x5678);
}

TEST_F(Decoder, EscConsumesTwoBytesAndTheRestRunsAsCode) {
  R().ax = 0x0003;
  load({0xD8, 0x06, 0x34, 0x12});  // esc; then 34 12 = xor al,12h
  Cpu.step();
  // Taking the displacement that ModRM 06h calls for would leave IP at 7C04h here.
  EXPECT_EQ(R().ip, 0x7C02);
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C04);
  // 03h xor 12h = 11h, which shows the two bytes after the ESC ran as an instruction.
  EXPECT_EQ(R().al, 0x11);
}

TEST_F(Decoder, ASegmentOverrideActsOnOneInstruction) {
  // Both words start at offset FFFFh, so their high bytes lie just past the 64K segment, at 30000h
  // and 20000h. The loads must read on linearly: wrapping to ES:0000 would pick up the 55h of the
  // other word.
  Board.writeWord(0x2000 * 16 + 0xFFFF, 0xAAAA);
  Board.writeWord(0x1000 * 16 + 0xFFFF, 0x5555);
  load({0x26, 0x8B, 0x07, 0x8B, 0x0F});  // mov ax,[es:bx]; mov cx,[bx]
  Cpu.step();
  Cpu.step();
  EXPECT_EQ(R().ax, 0xAAAA);
  EXPECT_EQ(R().cx, 0x5555);
  // The second instruction has no prefix, so the field must be back at 0.
  EXPECT_EQ(D().FSegPrefix, 0);
}

TEST_F(Decoder, RepBeforeANonStringInstructionDoesNothing) {
  R().cx = 3;
  load({0xF3, 0x90, 0xF3, 0x40});  // rep nop; rep inc ax
  R().ax = 0;
  Cpu.step();
  Cpu.step();
  EXPECT_EQ(R().ip, 0x7C04);
  EXPECT_EQ(R().cx, 3);
  // A repeated INC would have given 3 and used up CX.
  EXPECT_EQ(R().ax, 1);
}

// The return address and the jump base are both the offset after the call: 7C00h + 3 = 7C03h is
// pushed, and 7C03h + 1000h = 8C03h is the target.
TEST_F(Decoder, AfterACallTheHandlerSeesTheNextOffset) {
  // With SS at 0 the linear stack address equals SP, so the push lands at 7000h - 2 = 6FFEh.
  R().ss = 0, R().sp = 0x7000;
  load({0xE8, 0x00, 0x10});
  Cpu.step();
  EXPECT_EQ(Board.readWord(0x6FFE), 0x7C03);
  EXPECT_EQ(R().ip, 0x8C03);
}

// FFFF:FFFF is linear FFFF0h + FFFFh = 10FFEFh. AX is not checked, as the test does not set the
// immediate.
TEST_F(Decoder, InstructionAtTheTopOfMemoryStaysInside) {
  R().cs = 0xFFFF, R().ip = 0xFFFF;
  Board.writeByte(0x10FFEF, 0x05);  // add ax,imm16: the immediate lies past the block
  Cpu.step();
  // Three bytes from FFFFh make 10002h, and IP keeps the low 16 bits.
  EXPECT_EQ(R().ip, 0x0002);
  EXPECT_FALSE(Cpu.isHalted());
}

}  // namespace

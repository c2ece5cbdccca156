// The 80186 (--cpu 186) where the recorded chip cases say nothing or the model matters:
// ENTER at every kind of nesting level, interrupt 6 for undefined opcodes and BOUND with a
// register, BOUND's interrupt 5 returning to the BOUND, PUSH SP, shift counts cut to five
// bits, and that the 8086 is unchanged; and LEA of a register, which neither engine changes.
// Every row runs through the single step and through the decoded-block engine the loop
// uses, which must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

// The state a row looks at after its code ran: registers and a few stack words.
struct TState {
  uint16_t ax, cx, bp, sp, ip, cs;
  uint16_t stack[6];  // the words at SS:6FF4 .. SS:7000 - 2 (the top of the stack)
  bool halted;
  bool operator==(const TState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TState& s) {
  char text[200];
  std::snprintf(text, sizeof text,
                "ax=%04X cx=%04X bp=%04X sp=%04X %04X:%04X stack %04X %04X %04X %04X %04X %04X%s",
                s.ax, s.cx, s.bp, s.sp, s.cs, s.ip, s.stack[0], s.stack[1], s.stack[2], s.stack[3],
                s.stack[4], s.stack[5], s.halted ? " halted" : "");
  return os << text;
}

constexpr uint16_t HandlerSeg = 0x0100;  // interrupt 5 at 0100:0050, 6 at 0100:0060

struct TRow {
  const char* Asm;
  TVMCpuModel Model;
  std::vector<uint8_t> Code;  // at 0000:7C00
  uint16_t AX, CX, BP;        // SP starts at 7000h; the words below BP are 1111h, 2222h...
  int Steps;                  // instructions to run
  TState Want;
};

void PrintTo(const TRow& r, std::ostream* os) {
  *os << r.Asm;
}

class Cpu186 : public ::testing::TestWithParam<TRow> {
 protected:
  // Runs the row on a fresh machine, one instruction per call of `step`.
  template <typename Step>
  TState run(const TRow& row, Step step) {
    THostScope scope;
    TVMMainBoard board;
    TVMCentreProcessorUnit cpu;
    cpu.setModel(row.Model);
    cpu.attachMainBoard(&board);
    uint8_t* mem = board.getMemory();
    TVMRegister& r = cpu.FVMRegister;
    r.ax = row.AX, r.cx = row.CX, r.bp = row.BP, r.sp = 0x7000, r.ss = 0;
    // The enclosing frames' pointers that ENTER copies: 1111h, 2222h, ... below BP.
    if (row.BP >= 8)
      for (int i = 1; i <= 4; ++i)
        board.writeWord(row.BP - 2 * i, static_cast<uint16_t>(0x1111 * i));
    board.writeWord(5 * 4, 0x0050), board.writeWord(5 * 4 + 2, HandlerSeg);
    board.writeWord(6 * 4, 0x0060), board.writeWord(6 * 4 + 2, HandlerSeg);
    board.writeWord(0x7E00, 0x0010), board.writeWord(0x7E02, 0x0020);  // BOUND's limits
    std::memcpy(mem + 0x7C00, row.Code.data(), row.Code.size());
    for (int i = 0; i < row.Steps && !cpu.isHalted(); ++i) step(cpu);
    TState s{r.ax, r.cx, r.bp, r.sp, r.ip, r.cs, {}, cpu.isHalted()};
    for (int i = 0; i < 6; ++i) s.stack[i] = board.readWord(0x6FF4 + 2 * i);
    return s;
  }
};

TEST_P(Cpu186, TheSingleStepAndTheBlocksAgreeWithTheChip) {
  const TRow& row = GetParam();
  const TState stepped = run(row, [](TVMCentreProcessorUnit& c) { c.step(); });
  const TState blocks = run(row, [](TVMCentreProcessorUnit& c) { c.stepBlock(1); });
  EXPECT_EQ(stepped, row.Want) << "single step";
  EXPECT_EQ(blocks, row.Want) << "decoded blocks";
}

constexpr auto I86 = TVMCpuModel::I8086, I186 = TVMCpuModel::I80186;

const TRow Rows[] = {
    // ENTER size, level: BP pushed; level 1 adds the new frame pointer, level n the n - 1
    // enclosing ones before it; SP goes below the locals. Level counts only its low 5 bits.
    {"enter 8,0",
     I186,
     {0xC8, 0x08, 0x00, 0x00},
     0,
     0,
     0x7100,
     1,
     {0, 0, 0x6FFE, 0x6FF6, 0x7C04, 0, {0, 0, 0, 0, 0, 0x7100}, false}},
    {"enter 4,1",
     I186,
     {0xC8, 0x04, 0x00, 0x01},
     0,
     0,
     0x7100,
     1,
     {0, 0, 0x6FFE, 0x6FF8, 0x7C04, 0, {0, 0, 0, 0, 0x6FFE, 0x7100}, false}},
    {"enter 0,3",
     I186,
     {0xC8, 0x00, 0x00, 0x03},
     0,
     0,
     0x7100,
     1,
     {0, 0, 0x6FFE, 0x6FF8, 0x7C04, 0, {0, 0, 0x6FFE, 0x2222, 0x1111, 0x7100}, false}},
    {"enter 0,23h (level 3)",
     I186,
     {0xC8, 0x00, 0x00, 0x23},
     0,
     0,
     0x7100,
     1,
     {0, 0, 0x6FFE, 0x6FF8, 0x7C04, 0, {0, 0, 0x6FFE, 0x2222, 0x1111, 0x7100}, false}},
    {"enter 2,1 / leave",
     I186,
     {0xC8, 0x02, 0x00, 0x01, 0xC9},
     0,
     0,
     0x7100,
     2,
     {0, 0, 0x7100, 0x7000, 0x7C05, 0, {0, 0, 0, 0, 0x6FFE, 0x7100}, false}},
    // Undefined on the 80186: interrupt 6, returning to the opcode (its prefix included).
    {"0F (pop cs on the 8086)",
     I186,
     {0x0F},
     0,
     0,
     0,
     1,
     {0, 0, 0, 0x6FFA, 0x0060, HandlerSeg, {0, 0, 0, 0x7C00, 0, 0x0293}, false}},
    {"es: 63",
     I186,
     {0x26, 0x63},
     0,
     0,
     0,
     1,
     {0, 0, 0, 0x6FFA, 0x0060, HandlerSeg, {0, 0, 0, 0x7C00, 0, 0x0293}, false}},
    {"bound ax,cx (a register)",
     I186,
     {0x62, 0xC1},
     0,
     0,
     0,
     1,
     {0, 0, 0, 0x6FFA, 0x0060, HandlerSeg, {0, 0, 0, 0x7C00, 0, 0x0293}, false}},
    // BOUND against [7E00h] = 0010h..0020h: in range runs on, out of range is interrupt 5
    // returning to the BOUND itself.
    {"bound ax,[7E00] in range",
     I186,
     {0x62, 0x06, 0x00, 0x7E},
     0x0015,
     0,
     0,
     1,
     {0x0015, 0, 0, 0x7000, 0x7C04, 0, {0, 0, 0, 0, 0, 0}, false}},
    {"bound ax,[7E00] above",
     I186,
     {0x62, 0x06, 0x00, 0x7E},
     0x0021,
     0,
     0,
     1,
     {0x0021, 0, 0, 0x6FFA, 0x0050, HandlerSeg, {0, 0, 0, 0x7C00, 0, 0x0293}, false}},
    {"bound ax,[7E00] below (signed)",
     I186,
     {0x62, 0x06, 0x00, 0x7E},
     0xFFFF,
     0,
     0,
     1,
     {0xFFFF, 0, 0, 0x6FFA, 0x0050, HandlerSeg, {0, 0, 0, 0x7C00, 0, 0x0293}, false}},
    // PUSH SP: the decremented value on the 80186, the value before here on the 8086.
    {"push sp (186)",
     I186,
     {0x54},
     0,
     0,
     0,
     1,
     {0, 0, 0, 0x6FFE, 0x7C01, 0, {0, 0, 0, 0, 0, 0x6FFE}, false}},
    {"push sp (8086)",
     I86,
     {0x54},
     0,
     0,
     0,
     1,
     {0, 0, 0, 0x6FFE, 0x7C01, 0, {0, 0, 0, 0, 0, 0x7000}, false}},
    // Shift counts: the 80186 takes the low five bits (33 is 1), the 8086 all of them.
    {"shl ax,cl with cl=33 (186)",
     I186,
     {0xD3, 0xE0},
     0x0001,
     33,
     0,
     1,
     {0x0002, 33, 0, 0x7000, 0x7C02, 0, {0, 0, 0, 0, 0, 0}, false}},
    {"shl ax,cl with cl=33 (8086)",
     I86,
     {0xD3, 0xE0},
     0x0001,
     33,
     0,
     1,
     {0x0000, 33, 0, 0x7000, 0x7C02, 0, {0, 0, 0, 0, 0, 0}, false}},
    {"shl ax,21h (imm)",
     I186,
     {0xC1, 0xE0, 0x21},
     0x0001,
     0,
     0,
     1,
     {0x0002, 0, 0, 0x7000, 0x7C03, 0, {0, 0, 0, 0, 0, 0}, false}},
    {"pusha / popa",
     I186,
     {0x60, 0x61},
     0x1234,
     0x5678,
     0x9ABC,
     2,
     {0x1234, 0x5678, 0x9ABC, 0x7000, 0x7C02, 0, {0x9ABC, 0x7000, 0, 0, 0x5678, 0x1234}, false}},
    // LEA with a register operand has no address: the destination stays, in both engines.
    {"lea bp,bx (a register)",
     I86,
     {0x8D, 0xEB},
     0,
     0,
     0x1234,
     1,
     {0, 0, 0x1234, 0x7000, 0x7C02, 0, {0, 0, 0, 0, 0, 0}, false}},
    // The 8086 stops on every one of them, as before.
    {"enter on the 8086",
     I86,
     {0xC8, 0x08, 0x00, 0x00},
     0,
     0,
     0x7100,
     1,
     {0, 0, 0x7100, 0x7000, 0x7C00, 0, {0, 0, 0, 0, 0, 0}, true}},
};

INSTANTIATE_TEST_SUITE_P(Rows, Cpu186, ::testing::ValuesIn(Rows));

// --cpu 186 changes nothing for a program of 8086 instructions: the same code leaves the
// same state on both models.
TEST(Cpu186Model, AnEightySixProgramRunsTheSameOnBoth) {
  // xor ax,ax / mov cx,5 / l: add ax,cx / push ax / shl word [0x7E00],1 / pop bx / loop l
  // / hlt
  const std::vector<uint8_t> code = {0x31, 0xC0, 0xB9, 0x05, 0x00, 0x01, 0xC8, 0x50,
                                     0xD1, 0x26, 0x00, 0x7E, 0x5B, 0xE2, 0xF6, 0xF4};
  TVMRegister after[2];
  for (TVMCpuModel model : {TVMCpuModel::I8086, TVMCpuModel::I80186}) {
    THostScope scope;
    TVMMainBoard board;
    TVMCentreProcessorUnit cpu;
    cpu.setModel(model);
    cpu.attachMainBoard(&board);
    std::memcpy(board.getMemory() + 0x7C00, code.data(), code.size());
    cpu.FVMRegister.sp = 0x7000;
    // Block after block, as the loop goes, until the HLT.
    for (int i = 0; i < 100 && cpu.FVMRegister.ip != 0x7C10; ++i) cpu.stepBlock();
    after[model == TVMCpuModel::I80186] = cpu.FVMRegister;
  }
  EXPECT_EQ(after[0].ax, after[1].ax);
  EXPECT_EQ(after[0].bx, after[1].bx);
  EXPECT_EQ(after[0].ip, after[1].ip);
  EXPECT_EQ(after[0].ax, 5 + 4 + 3 + 2 + 1);
  EXPECT_EQ(after[0].bx, 5 + 4 + 3 + 2 + 1);
}

}  // namespace

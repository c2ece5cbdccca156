// The opcode table against the handlers it describes. The dead-flag pass trusts the flag
// columns: a flag a row says is always written but the handler leaves alone, or a flag it
// reads that the row does not name, would let a block drop a record that is still needed.
// So every row that runs is run through the single step on many operands twice, the second
// time with every flag the row does not read inverted: the registers and the flags the row
// writes must come out the same. The Jcc rows are held against what the one condition
// function reads, and every row that runs must have its clocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMOpCodeTable.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

bool runs(TVMDeCodeForm form) {
  using F = TVMDeCodeForm;
  return form != F::Refused && form != F::Invalid && form != F::Prefix;
}

bool isGroup(uint8_t op) {
  return opInfo(op).Group != GroupNone;
}

std::string rowName(uint8_t op, uint8_t reg) {
  char text[64];
  std::snprintf(text, sizeof text, "%02X/%u %s", op, reg, opInfo(op, reg).Mnemonic);
  return text;
}

struct TOutcome {
  TVMRegister Regs;
  uint16_t Flags;
  bool Halted;
};

class OpCodeTable : public ::testing::Test {
 protected:
  OpCodeTable() {
    Cpu.attachMainBoard(&Board);
    Cpu.setModel(TVMCpuModel::I80186);
  }

  // One instruction at 1000:0100 with the given registers and FLAGS.
  TOutcome run(const uint8_t (&code)[6], const TVMRegister& regs, uint16_t flags) {
    for (int i = 0; i < 6; ++i) Board.writeByte(0x10100 + i, code[i]);
    Cpu.FVMRegister = regs;
    Cpu.clearInterruptState();
    Cpu.setFlagsWord(flags);
    Cpu.step();
    return {Cpu.FVMRegister, Cpu.getFlagsWord(), Cpu.isHalted()};
  }

  THostScope Scope;
  TVMMainBoard Board;
  TVMCentreProcessorUnit Cpu;
};

TEST_F(OpCodeTable, FlagColumnsMatchTheHandlers) {
  std::mt19937 random(1986);
  std::string failures;
  int rows = 0;
  for (int op = 0; op < 256; ++op)
    for (int reg = 0; reg < (isGroup(static_cast<uint8_t>(op)) ? 8 : 1); ++reg) {
      const auto o = static_cast<uint8_t>(op), g = static_cast<uint8_t>(reg);
      const TVMOpInfo& row = opInfo(o, g);
      // What the dead-flag pass treats as reading every flag and writing none is not
      // trusted to the columns; nor are stores, ports and pointer loads run here.
      constexpr uint16_t notTrusted = TraitEndsBlock | TraitConditional | TraitLooksUp;
      const bool port =
          (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F);
      if (!runs(row.Form) || (row.Traits & notTrusted) || port || row.Width == 4 ||
          (row.Stores != StoresNothing && row.Stores != StoresOperand))
        continue;
      ++rows;
      // A register operand (CX, or CL), then immediates.
      const uint8_t modrm = static_cast<uint8_t>(0xC1 | reg << 3);
      for (int sample = 0; sample < 24; ++sample) {
        uint8_t code[6] = {o, 0, 0, 0, 0, 0};
        for (int i = 1; i < 6; ++i) code[i] = static_cast<uint8_t>(random());
        if (hasModRM(row.Form)) code[1] = modrm;
        TVMRegister regs{};
        regs.eax = random() & 0xFFFF, regs.ecx = random() & 0xFFFF, regs.edx = random() & 0xFFFF;
        regs.ebx = random() & 0xFFFF, regs.ebp = random() & 0xFFFF;
        regs.esi = random() & 0xFFFF, regs.edi = random() & 0xFFFF;
        regs.esp = 0x8000, regs.cs = 0x1000, regs.eip = 0x0100;
        regs.ds = 0x2000, regs.es = 0x3000, regs.ss = 0x4000;
        const auto flags = static_cast<uint16_t>(random() & LazyMaskArith);
        const auto inverted = static_cast<uint16_t>(flags ^ (LazyMaskArith & ~row.Reads));
        const TOutcome a = run(code, regs, flags), b = run(code, regs, inverted);
        if (a.Halted || b.Halted) {
          failures += rowName(o, g) + ": the processor halted\n";
          break;
        }
        const TVMRegister &x = a.Regs, &y = b.Regs;
        const bool sameRegs = x.ax == y.ax && x.cx == y.cx && x.dx == y.dx && x.bx == y.bx &&
                              x.sp == y.sp && x.bp == y.bp && x.si == y.si && x.di == y.di &&
                              x.ip == y.ip && x.cs == y.cs && x.ds == y.ds && x.es == y.es &&
                              x.ss == y.ss;
        const uint16_t diff = static_cast<uint16_t>((a.Flags ^ b.Flags) & row.Writes);
        if (!sameRegs || diff != 0) {
          char text[160];
          std::snprintf(text, sizeof text,
                        "%s: flags in %03X %03X, out %03X %03X; written flags differ: %03X%s\n",
                        rowName(o, g).c_str(), flags, inverted, a.Flags, b.Flags, diff,
                        sameRegs ? "" : "; registers differ");
          failures += text;
          break;
        }
      }
    }
  EXPECT_GT(rows, 150);
  EXPECT_TRUE(failures.empty()) << failures;
}

// Records which flags a condition reads; every flag reads 0, so `||` reads both sides.
struct TFlagProbe {
  uint16_t Read = 0;
  bool getOF() { return Read |= FlagOF, false; }
  bool getCF() { return Read |= FlagCF, false; }
  bool getZF() { return Read |= FlagZF, false; }
  bool getSF() { return Read |= FlagSF, false; }
  bool getPF() { return Read |= FlagPF, false; }
};

template <int... Cond>
void checkConditions(std::integer_sequence<int, Cond...>) {
  auto check = [](int cond, uint16_t read) {
    const auto op = static_cast<uint8_t>(0x70 + cond);
    EXPECT_EQ(read, opInfo(op).Reads) << rowName(op, 0);
  };
  (
      [&] {
        TFlagProbe probe;
        condition<Cond>(probe);
        check(Cond, probe.Read);
      }(),
      ...);
}

TEST(OpCodeTableRows, JumpRowsReadWhatTheirConditionReads) {
  checkConditions(std::make_integer_sequence<int, 16>{});
}

TEST(OpCodeTableRows, EveryRowThatRunsHasItsClocks) {
  for (int op = 0; op < 256; ++op)
    for (int reg = 0; reg < 8; ++reg) {
      const auto o = static_cast<uint8_t>(op), g = static_cast<uint8_t>(reg);
      const TVMOpInfo& row = opInfo(o, g);
      if (!runs(row.Form) || row.Traits & TraitLooksUp) continue;  // halts
      EXPECT_TRUE(row.Cycles.Base != 0 || row.Cycles.Mem != 0) << rowName(o, g);
      if (row.Traits & TraitConditional) {
        EXPECT_NE(row.Cycles.NotTaken, 0) << rowName(o, g);
      }
    }
}

}  // namespace

// Fuzzes the processor: the input picks the model (8086 or 80186), sets the registers and
// FLAGS, places code at CS:IP (anywhere in the 1 MB + 64 KB, the very end included) and
// sprinkles bytes over memory. Two machines start from that state: one runs the decoded
// blocks the processor thread's loop runs (block look-up, chaining, a block that runs
// itself again, self-modifying stores), the other the single step, instruction by
// instruction. At every point where the blocks return, registers and FLAGS must agree, and
// guest memory at the end. The sanitizers catch any access outside guest memory, any
// undefined arithmetic and any crash; a disagreement aborts with both states.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "FuzzSupport.h"
#include "Host/VMHost.h"
#include "VMClassMainBoard.h"

namespace {

TSilentHost SilentHost;

// One machine kept for the whole run (guest memory is large); each input starts it anew.
struct TMachine {
  std::unique_ptr<TVMMainBoard> Board = std::make_unique<TVMMainBoard>();
  std::unique_ptr<TVMCentreProcessorUnit> Cpu;
  TVMCpuModel Model = TVMCpuModel::I8086;

  // A fresh processor after a halt or for another model; the board stays.
  void prepare(TVMCpuModel model) {
    if (!Cpu || Cpu->isHalted() || model != Model) {
      Cpu = std::make_unique<TVMCentreProcessorUnit>();
      Cpu->setModel(model);
      Cpu->attachMainBoard(Board.get());
      Model = model;
    }
    std::memset(Board->getMemory(), 0, GuestMemorySize);
    Cpu->reset();
  }
};

struct TSnapshot {
  uint16_t Regs[14];
  bool Halted;
  bool operator==(const TSnapshot&) const = default;
};

TSnapshot snapshot(TVMCentreProcessorUnit& c) {
  const TVMRegister& r = c.FVMRegister;
  return {{r.ax, r.cx, r.dx, r.bx, r.sp, r.bp, r.si, r.di, r.cs, r.ds, r.es, r.ss, r.ip,
           c.getFlagsWord()},
          c.isHalted()};
}

[[noreturn]] void disagree(const char* what, const TSnapshot& blocks, const TSnapshot& single) {
  std::fprintf(stderr, "blocks and single step disagree (%s)\n", what);
  for (const TSnapshot* s : {&blocks, &single}) {
    for (uint16_t v : s->Regs) std::fprintf(stderr, " %04X", v);
    std::fprintf(stderr, "%s\n", s->Halted ? " halted" : "");
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setHost(&SilentHost);
  static TMachine blocks, single;
  TReader in{data, size};
  const TVMCpuModel model = in.byte() & 1 ? TVMCpuModel::I80186 : TVMCpuModel::I8086;
  blocks.prepare(model);
  single.prepare(model);

  uint16_t regs[14];
  for (uint16_t& v : regs) v = in.word();
  const int steps = 1 + in.byte() % 64;
  uint8_t* memory = blocks.Board->getMemory();
  // A few scattered bytes (vector table entries, stack, operands, code the code stores
  // into), then the code.
  for (int patches = in.byte() % 8; patches > 0; --patches) {
    uint32_t at = in.linear();
    for (int n = in.byte() % 8; n > 0; --n) memory[(at++) % GuestMemorySize] = in.byte();
  }
  uint32_t code = static_cast<uint32_t>(regs[8]) * 16 + regs[12];
  while (in.Size > 0 && code < GuestMemorySize) memory[code++] = in.byte();
  std::memcpy(single.Board->getMemory(), memory, GuestMemorySize);

  for (TMachine* m : {&blocks, &single}) {
    TVMRegister& r = m->Cpu->FVMRegister;
    r.ax = regs[0], r.cx = regs[1], r.dx = regs[2], r.bx = regs[3], r.sp = regs[4];
    r.bp = regs[5], r.si = regs[6], r.di = regs[7], r.cs = regs[8], r.ds = regs[9];
    r.es = regs[10], r.ss = regs[11], r.ip = regs[12];
    m->Cpu->setFlagsWord(regs[13]);
  }

  // The blocks run as far as they go at a time (up to the steps left); the single step
  // catches up instruction by instruction, and the two must then agree.
  int done = 0;
  while (done < steps && !blocks.Cpu->isHalted()) {
    const uint32_t ran = blocks.Cpu->stepBlock(static_cast<uint32_t>(steps - done));
    if (ran == 0) {  // a HLT waits: the single step must wait there too
      single.Cpu->step();
      if (!(snapshot(*blocks.Cpu) == snapshot(*single.Cpu)))
        disagree("waiting", snapshot(*blocks.Cpu), snapshot(*single.Cpu));
      break;
    }
    for (uint32_t i = 0; i < ran; ++i) single.Cpu->step();
    // An instruction that halts the processor on an unhandled case is not counted as run.
    if (blocks.Cpu->isHalted() && !single.Cpu->isHalted()) single.Cpu->step();
    done += static_cast<int>(ran);
    if (!(snapshot(*blocks.Cpu) == snapshot(*single.Cpu)))
      disagree("registers", snapshot(*blocks.Cpu), snapshot(*single.Cpu));
  }
  if (std::memcmp(memory, single.Board->getMemory(), GuestMemorySize) != 0)
    disagree("memory", snapshot(*blocks.Cpu), snapshot(*single.Cpu));
  return 0;
}

// Fuzzes the processor: the input picks the model (8086 or 80186), sets the registers and
// FLAGS, places code at CS:IP (anywhere in the 1 MB + 64 KB, the very end included) and
// sprinkles bytes over memory; it may put the data segments and the pointer registers on
// the code, so that its stores rewrite code that ran or is about to run. Two machines start
// from that state: one runs the decoded blocks, a block at a time (stepBlock) or through the
// processor thread's own loop (runLoop: block look-up, chaining from block to block, a
// block that runs itself again), with limits the input chooses, through their slots or the
// translator's host code; the other runs the single step, instruction by instruction.
// After every call registers, FLAGS, the interrupt state and the cycle count must agree,
// and guest memory at the end. The sanitizers catch any
// access outside guest memory, any undefined arithmetic and any crash; a disagreement
// aborts with both states.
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
    // Each input counts its clocks from 0, and the loop looks at them before it starts.
    Cpu->FCycles.store(0, std::memory_order_relaxed);
    Cpu->FCycleCheck = 0;
  }
};

struct TSnapshot {
  uint16_t Regs[14];
  bool Halted, HaltWait, TrapArmed;
  uint8_t Shadow;
  uint64_t Cycles;
  bool operator==(const TSnapshot&) const = default;
};

// A halted processor runs nothing more: what it had pending then does not count.
TSnapshot snapshot(TVMCentreProcessorUnit& c) {
  const TVMRegister& r = c.FVMRegister;
  const bool halted = c.isHalted();
  return {{r.ax, r.cx, r.dx, r.bx, r.sp, r.bp, r.si, r.di, r.cs, r.ds, r.es, r.ss, r.ip,
           c.getFlagsWord()},
          halted,
          !halted && c.FHaltWait,
          !halted && c.FTrapArmed,
          halted ? uint8_t(0) : c.FInterruptShadow,
          c.cycles()};
}

// `how` says what the engine was asked last: "stepBlock(5)", "runLoop(1)".
[[noreturn]] void disagree(const char* what, const char* how, const TSnapshot& blocks,
                           const TSnapshot& single) {
  std::fprintf(stderr, "the engine (%s) and the single step disagree (%s)\n", how, what);
  std::fprintf(stderr, "   AX   CX   DX   BX   SP   BP   SI   DI   CS   DS   ES   SS   IP FLAGS\n");
  for (const TSnapshot* s : {&blocks, &single}) {
    for (uint16_t v : s->Regs) std::fprintf(stderr, " %04X", v);
    std::fprintf(stderr, "%s%s%s shadow %d cycles %llu\n", s->Halted ? " halted" : "",
                 s->HaltWait ? " HLT-waiting" : "", s->TrapArmed ? " trap-armed" : "", s->Shadow,
                 static_cast<unsigned long long>(s->Cycles));
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setHost(&SilentHost);
  static TMachine blocks, single;
  TReader in{data, size};
  // Bit 0: the model. Bit 1: DS and ES on the code, bit 2: SS too, bit 3: BX, BP, SI and
  // DI a little past IP, so that stores land on the code. Bit 4: the blocks run through the
  // translator's host code (where it is built), from their first run, or with bit 5 from
  // their second.
  const uint8_t setup = in.byte();
  const TVMCpuModel model = setup & 1 ? TVMCpuModel::I80186 : TVMCpuModel::I8086;
  blocks.prepare(model);
  single.prepare(model);
  blocks.Cpu->setEngine(setup & 16 ? TVMEngine::Translator : TVMEngine::Interpreter,
                        setup & 32 ? 2 : 1);

  uint16_t regs[14];
  for (uint16_t& v : regs) v = in.word();
  if (setup & 2) regs[9] = regs[10] = regs[8];
  if (setup & 4) regs[11] = regs[8];
  if (setup & 8)
    for (int i : {3, 5, 6, 7}) regs[i] = static_cast<uint16_t>(regs[12] + (regs[i] & 0x3F));
  const int steps = 1 + in.byte() % 64;
  // How each call drives the engine, two bits a call (the plan repeats): stepBlock, or
  // runLoop with a limit of 1, of a few, or of all the steps left.
  const uint32_t plan = in.word() | static_cast<uint32_t>(in.word()) << 16;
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

  // The engine runs as far as a call lets it (stepBlock up to the steps left, runLoop at
  // least its limit, whole blocks); the single step catches up instruction by instruction,
  // and the two must then agree.
  int done = 0;
  char how[32] = "nothing";
  for (int call = 0; done < steps && !blocks.Cpu->isHalted(); ++call) {
    const uint32_t left = static_cast<uint32_t>(steps - done);
    const uint32_t kind = (plan >> (call * 2 % 32)) & 3;
    uint64_t ran = 0;
    if (kind == 0) {
      ran = blocks.Cpu->stepBlock(left);
      std::snprintf(how, sizeof how, "stepBlock(%u)", left);
    } else {
      const uint32_t limit = kind == 1 ? 1 : kind == 2 ? 1 + left % 8 : left;
      ran = blocks.Cpu->runLoop(limit);
      std::snprintf(how, sizeof how, "runLoop(%u)", limit);
    }
    if (ran == 0) {  // a HLT waits: the single step must wait there too
      single.Cpu->step();
      if (!(snapshot(*blocks.Cpu) == snapshot(*single.Cpu)))
        disagree("waiting", how, snapshot(*blocks.Cpu), snapshot(*single.Cpu));
      break;
    }
    for (uint64_t i = 0; i < ran; ++i) single.Cpu->step();
    // An instruction that halts the processor on an unhandled case is not counted as run.
    if (blocks.Cpu->isHalted() && !single.Cpu->isHalted()) single.Cpu->step();
    done += static_cast<int>(ran);
    if (!(snapshot(*blocks.Cpu) == snapshot(*single.Cpu)))
      disagree("registers", how, snapshot(*blocks.Cpu), snapshot(*single.Cpu));
  }
  if (std::memcmp(memory, single.Board->getMemory(), GuestMemorySize) != 0)
    disagree("memory", how, snapshot(*blocks.Cpu), snapshot(*single.Cpu));
  return 0;
}

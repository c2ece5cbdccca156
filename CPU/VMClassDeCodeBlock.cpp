// The decode loop of the processor thread: one instruction per step, the diagnostic
// register trace for one guest code location, prefix handling, and the report of the
// opcodes this processor refuses.
#include "CPU/VMClassDeCodeBlock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CPU/VMClassExecuteCodeBlock.h"
#include "CPU/VMDebugHook.h"
#include "DebugMsgCtrls.h"
#include "VMClassMainBoard.h"

namespace {
// Process-wide state of the diagnostic trace. The IP of the previous instruction is the
// processor's FInsStartIP until the next instruction records its own.
int32_t TraceCounter = 0;
}  // namespace

TVMDeCodeBlock::TVMDeCodeBlock(TVMCentreProcessorUnit* cpu) : FVMCPU(cpu) {
  FName = "DeCodeBlock";
  FVMExecuteBlock = cpu->executeBlock();
  TVMRegister& r = cpu->FVMRegister;
  uint32_t* words[8] = {&r.eax, &r.ecx, &r.edx, &r.ebx, &r.esp, &r.ebp, &r.esi, &r.edi};
  for (int i = 0; i < 8; ++i) {
    FRegPointers[1][i] = reinterpret_cast<uint8_t*>(words[i]);
    // Bytes: AL CL DL BL are the low bytes of AX..BX, AH CH DH BH their high bytes.
    FRegPointers[0][i] = reinterpret_cast<uint8_t*>(words[i & 3]) + (i >> 2);
  }
  FSegPointers[0] = &r.es;
  FSegPointers[1] = &r.cs;
  FSegPointers[2] = &r.ss;
  FSegPointers[3] = &r.ds;
  // Zeroed by calloc: every slot starts empty (Count 0).
  void* blocks = std::calloc(size_t(1) << BlockSlotBits, sizeof(TVMBlock));
  if (blocks == nullptr) throw std::bad_alloc();
  FBlocks.reset(static_cast<TVMBlock*>(blocks));
}

void TVMDeCodeBlock::TFreeBlocks::operator()(TVMBlock* blocks) const {
  std::free(blocks);
}

void TVMDeCodeBlock::startDeCode() {
  FStop.store(false, std::memory_order_relaxed);
  FVMMemory = FVMCPU->mainBoard()->getMemory();
  prepareIns();
}

void TVMDeCodeBlock::chooseHandler() {
  FVMExecuteBlock->setCurrentHandler(FVMExecuteBlock->FOpCodeTable[*FInsPointer]);
}

uint8_t* TVMDeCodeBlock::skipPrefixes(uint8_t* ins) {
  TVMRegister& r = FVMCPU->FVMRegister;
  for (uint8_t b = *ins; DeCodeForms[b] == TVMDeCodeForm::Prefix; b = *ins) {
    if (prefixSegmentOf(b) >= 0)
      FSegPrefix = b;
    else if (b != 0xF0)  // REPNZ, REPZ; LOCK does nothing
      FRepPrefix = b;
    r.ip = static_cast<uint16_t>(r.ip + 1);
    ++ins;
  }
  return ins;
}

void TVMDeCodeBlock::reportRefused(uint8_t op) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", op);
  std::string text = std::string("deCodeInsStuff Unhandle a OpCode ") + hex;
  if (is186Opcode(op))
    text += " (an 80186 instruction: the program needs an 80186, and vuvuve --cpu 186 runs it)";
  writeLog(LogUnhandled, text);
  showMessage(text);
  showMessage("FVMCPU.FVMRegister.ip" + std::to_string(FVMCPU->FVMRegister.ip));
  FVMCPU->haltOnUnhandled();
}

bool TVMDeCodeBlock::deCodeInsStuff() {
  FInsPointer = skipPrefixes(FInsPointer);
  chooseHandler();
  uint8_t op = *FInsPointer;
  using F = TVMDeCodeForm;
  switch ((*FForms)[op]) {
    case F::Refused: reportRefused(op); return false;
    case F::Invalid: deCodeForm<F::OneByte>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::ModRMImm: deCodeForm<F::ModRMImm>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::ShiftImm: deCodeForm<F::ShiftImm>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::Enter: deCodeForm<F::Enter>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::OneByte: deCodeForm<F::OneByte>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::TwoByte: deCodeForm<F::TwoByte>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::ModRM: deCodeForm<F::ModRM>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::ModRMWord: deCodeForm<F::ModRMWord>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::AccImm: deCodeForm<F::AccImm>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::ImmGroup: deCodeForm<F::ImmGroup>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::UnaryGroup:
      deCodeForm<F::UnaryGroup>(op, FInsPointer, FVMCPU->FVMRegister, *this);
      break;
    case F::Group: deCodeForm<F::Group>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::Param8: deCodeForm<F::Param8>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::Param16: deCodeForm<F::Param16>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::FarPtr: deCodeForm<F::FarPtr>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::MovImmRM: deCodeForm<F::MovImmRM>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::SegMove: deCodeForm<F::SegMove>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::AccDirect: deCodeForm<F::AccDirect>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::MovImmReg: deCodeForm<F::MovImmReg>(op, FInsPointer, FVMCPU->FVMRegister, *this); break;
    case F::Prefix: break;  // skipped above
  }
  return true;
}

void TVMDeCodeBlock::traceRegisters(uint16_t ip, uint16_t prevIP) {
  if (ip == 0x0407 && prevIP == 0x0402) ++TraceCounter;
  if (TraceCounter < 78 || ip != 0xBE1D) return;
  const TVMRegister& r = FVMCPU->FVMRegister;
  auto send = [](const char* label, uint32_t value) {
    sendDebugText(std::string(label) + std::to_string(value));
  };
  // Before any instruction has formed an operand there is nothing to show: 0.
  const uint8_t* e = FVMCPU->FTraceOperand;
  uint32_t prm = e ? (e[0] | (e[1] << 8)) : 0;
  uint32_t prm1 = e ? (e[2] | (e[3] << 8)) : 0;
  send("prm:", prm);
  send("prm+1:", prm1);
  send("eax:", r.eax), send("ax:", r.ax), send("al:", r.al), send("ah:", r.ah);
  send("ecx:", r.ecx), send("cx:", r.cx), send("cl:", r.cl), send("ch:", r.ch);
  send("edx:", r.edx), send("dx:", r.dx), send("dl:", r.dl), send("dh:", r.dh);
  send("ebx:", r.ebx), send("bx:", r.bx), send("bl:", r.bl), send("bh:", r.bh);
  send("esp:", r.esp), send("sp:", r.sp);
  send("ebp:", r.ebp), send("bp:", r.bp);
  send("esi:", r.esi), send("si:", r.si);
  send("edi:", r.edi), send("di:", r.di);
  send("eip:", r.eip), send("ip:", r.ip);
  send("eflags:", r.eflags), send("flags:", r.flags);
  send("cs:", r.cs), send("ds:", r.ds), send("es:", r.es), send("ss:", r.ss);
  send("fs:", r.fs), send("gs:", r.gs);
}

void TVMDeCodeBlock::stepInstruction() {
  TVMCentreProcessorUnit& cpu = *FVMCPU;
  clearPrefixes();
  if (cpu.FDebugHook) [[unlikely]]
    cpu.FDebugHook->atBoundary(cpu);  // a step is always a boundary; it may hold here
  if (cpu.FHaltWait) {
    cpu.pollTime();
    afterInstruction(cpu, *FVMExecuteBlock);  // a HLT ends only by an interrupt
    return;
  }
  cpu.FTrapArmed = cpu.getTF();
  stepInline(cpu, *FVMExecuteBlock, FVMMemory);
  cpu.pollTime();
  afterInstruction(cpu, *FVMExecuteBlock);
  if (cpu.FLazyFailureCount) [[unlikely]]
    cpu.reportLazyFailures();
}

// When a key and a trap are both due, the keyboard interrupt is entered first: the 8086
// recognises the maskable interrupt before the single-step trap. The trap was latched when
// the instruction started, so it is still taken, on top: its handler runs first and returns
// into the keyboard handler, which runs untraced (its entry cleared TF) and returns to the
// traced program with TF set again. This is how a debugger on a real 8086 can find itself
// at the first instruction of a hardware interrupt handler.
void TVMDeCodeBlock::afterInstruction(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x) {
  bool trap = cpu.FTrapArmed;
  cpu.FTrapArmed = false;
  if (cpu.FInterruptShadow != TVMCentreProcessorUnit::ShadowNone) [[unlikely]] {
    bool segmentLoad = cpu.FInterruptShadow == TVMCentreProcessorUnit::ShadowSegment;
    cpu.FInterruptShadow = TVMCentreProcessorUnit::ShadowNone;
    cpu.FAttention.store(1, std::memory_order_relaxed);  // look again after the next one
    if (segmentLoad) return;
  } else if (cpu.irqDeliverable() && !cpu.FIrqHold && !FStop.load(std::memory_order_relaxed)) {
    if (const int vector = cpu.acknowledgeIRQ(); vector >= 0) {
      cpu.FHaltWait = false;
      cpu.addCycles(IrqEntryClocks);
      x.raiseHardwareINT(static_cast<uint8_t>(vector));
    }
  }
  if (trap && !FStop.load(std::memory_order_relaxed)) {
    cpu.FHaltWait = false;
    cpu.addCycles(TrapEntryClocks);
    x.enterINT(1);
  }
}

// Taking the attention byte (acquire) makes whatever was stored before it was set
// visible: the stop request, or the pending key. One set after the exchange is seen
// before the next instruction. A set TF keeps the byte set, so that the trap is taken
// after every instruction.
bool TVMDeCodeBlock::attend(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x, bool sleep) {
  // On a stop the byte stays set, so that the next loop looks again.
  auto stopping = [&] {
    if (!FStop.load(std::memory_order_relaxed)) return false;
    cpu.FAttention.store(1, std::memory_order_relaxed);
    return true;
  };
  bool debugAgain = false;
  // Whether guest memory may have changed here: an interrupt entered (its pushes, a device
  // service behind its vector), a debugger, a sleep.
  bool touched = cpu.FDebugHook != nullptr;
  const TVMRegister& r = cpu.FVMRegister;
  for (;;) {
    cpu.FAttention.exchange(0, std::memory_order_acquire);
    if (stopping()) return true;
    cpu.pollTime();               // an interrupt the clocks raised by now is due at this boundary
    if (stopping()) return true;  // asked while it waited at a script's cycle point
    const uint32_t at = uint32_t(r.cs) << 16 | r.ip;
    afterInstruction(cpu, x);
    if ((uint32_t(r.cs) << 16 | r.ip) != at) touched = true;
    // A debugger sees the boundary after the interrupts due were entered, and may hold the
    // processor there; it is asked again only while it says so (or sets the byte itself).
    if (cpu.FDebugHook) [[unlikely]] {
      debugAgain = cpu.FDebugHook->atBoundary(cpu);
      if (stopping()) return true;
    }
    if (!cpu.FHaltWait) break;
    if (!sleep) {  // a bounded run ends here; the next one looks again
      cpu.FAttention.store(1, std::memory_order_relaxed);
      return true;
    }
    // HLT: sleep until the keyboard or a stop request sets the byte. With IF = 0 a key
    // wakes the loop, finds nothing it may take, and the loop sleeps again.
    cpu.sleepUntilAttention();
    touched = true;
  }
  // A plain look at the clocks leaves the links between translated blocks as they are.
  if (touched) noteStoreAnywhere();
  if (debugAgain) cpu.FAttention.store(1, std::memory_order_relaxed);
  if (cpu.getTF()) {
    cpu.FTrapArmed = true;
    cpu.FAttention.store(1, std::memory_order_relaxed);
  }
  return false;
}

// The prefix fields are clear here: the prefix entry of the opcode table clears them once
// the instruction they precede has run.
inline void TVMDeCodeBlock::stepInline(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x,
                                       uint8_t* memory) {
  TVMRegister& r = cpu.FVMRegister;
  uint16_t ip = r.ip;
  if (ip == 0xBE1D) [[unlikely]]
    traceRegisters(ip, cpu.FInsStartIP);
  else if (ip == 0x0407) [[unlikely]]
    traceRegisters(ip, cpu.FInsStartIP);
  cpu.FInsStartIP = ip;
  uint8_t* ins = memory + r.cs * 16 + ip;
  // Counted before it runs: it may store into its own bytes.
  cpu.addCycles(instructionClocks(ins, *FForms));
  // The slot decodes the instruction (prefixes included), advances IP and runs it.
  if (cpu.FWindow == nullptr || !stepThroughWindow(ins, ip)) [[likely]]
    x.FOpCodeTable[*ins](x, ins);
  // Its stores are not followed: blocks are looked at again before they next run.
  ++FCodeEpoch;
}

// ---- the decoded-block engine ----

namespace {
// The diagnostic trace watches these IPs; they run through the single step, which does the
// trace, and never inside a block.
bool isTracedIP(uint16_t ip) {
  return ip == 0x0407 || ip == 0xBE1D;
}

constexpr uint32_t BiosDataArea = 0x400;

}  // namespace

uint32_t TVMDeCodeBlock::deCodeCachedModRM(const uint8_t* m, bool isWord, uint8_t segPrefix,
                                           TVMDecodedIns& d) {
  TVMRegister& r = FVMCPU->FVMRegister;
  const uint32_t mod = m[0] >> 6, rm = m[0] & 7;
  d.RegOperand = getRegPointer(isWord, m[0] >> 3);
  if (mod == 3) {
    d.RMRegister = getRegPointer(isWord, rm);
    return 0;
  }
  const uint16_t* zero = &FZeroWord;
  const uint16_t* base[8] = {&r.bx, &r.bx, &r.bp, &r.bp, &r.si, &r.di, &r.bp, &r.bx};
  const uint16_t* index[8] = {&r.si, &r.di, &r.si, &r.di, zero, zero, zero, zero};
  d.Base = base[rm];
  d.Index = index[rm];
  // rm 2, 3 and 6 (6 only with a base register) address the stack segment.
  const bool stack = ((0x4C >> rm) & 1) && !(rm == 6 && mod == 0);
  if (segPrefix != 0)
    d.Seg = getSegRegPointer(static_cast<uint32_t>(prefixSegmentOf(segPrefix)));
  else
    d.Seg = stack ? &r.ss : &r.ds;
  if (mod == 0) {
    if (rm != 6) return 0;
    d.Base = zero;
    d.Disp = static_cast<uint16_t>(m[1] | (m[2] << 8));
    return 2;
  }
  if (mod == 1) {
    d.Disp = static_cast<uint16_t>(static_cast<int8_t>(m[1]));
    return 1;
  }
  d.Disp = static_cast<uint16_t>(m[1] | (m[2] << 8));
  return 2;
}

bool TVMDeCodeBlock::deCodeCached(const uint8_t* ins, uint16_t ip, TVMDecodedIns& d, bool& ends) {
  d = TVMDecodedIns{};
  TVMRegister& r = FVMCPU->FVMRegister;
  const uint8_t* p = ins;
  for (uint8_t b = *p; DeCodeForms[b] == TVMDeCodeForm::Prefix; b = *++p) {
    if (p - ins >= 8) return false;  // longer than any block wants to keep
    if (prefixSegmentOf(b) >= 0)
      d.SegPrefix = b;
    else if (b != 0xF0)
      d.RepPrefix = b;
  }
  const uint8_t op = *p;
  const uint8_t* q = p + 1;
  auto word = [](const uint8_t* w) { return static_cast<uint16_t>(w[0] | (w[1] << 8)); };

  d.Seg = d.SegPrefix != 0 ? getSegRegPointer(static_cast<uint32_t>(prefixSegmentOf(d.SegPrefix)))
                           : &r.ds;
  d.Base = d.Index = &FZeroWord;
  const bool isWord = (op & 1) != 0;
  uint32_t length = 1;
  bool withModRM = true;
  using F = TVMDeCodeForm;
  switch ((*FForms)[op]) {
    case F::Refused:
    case F::Invalid:
    case F::Prefix: return false;
    case F::ModRMImm: {
      const uint32_t disp = deCodeCachedModRM(q, true, d.SegPrefix, d);
      if (op == 0x69) {
        d.Imm16 = word(q + 1 + disp);
        length = 4 + disp;
      } else {
        d.Imm16 = static_cast<uint16_t>(static_cast<int8_t>(q[1 + disp]));
        length = 3 + disp;
      }
      break;
    }
    case F::ShiftImm: {
      const uint32_t disp = deCodeCachedModRM(q, isWord, d.SegPrefix, d);
      d.Imm8 = q[1 + disp];
      length = 3 + disp;
      break;
    }
    case F::Enter:
      withModRM = false;
      d.Imm16 = word(q);
      d.Imm8 = q[2];
      length = 4;
      break;
    case F::OneByte: withModRM = false; break;
    case F::TwoByte: withModRM = false, length = 2; break;
    case F::ModRM:
    case F::ModRMWord:
      length = 2 + deCodeCachedModRM(q, (*FForms)[op] == F::ModRMWord || isWord, d.SegPrefix, d);
      break;
    case F::AccImm:
      withModRM = false;
      if (isWord) {
        d.Imm16 = word(q);
        length = 3;
      } else {
        d.Imm8 = q[0];
        length = 2;
      }
      break;
    case F::ImmGroup: {
      const uint32_t disp = deCodeCachedModRM(q, isWord, d.SegPrefix, d);
      const uint8_t* imm = q + 1 + disp;
      if (op == 0x81) {
        d.Imm16 = word(imm);
        length = 4 + disp;
      } else if (op == 0x83) {
        d.Imm16 = static_cast<uint16_t>(static_cast<int8_t>(imm[0]));
        length = 3 + disp;
      } else {
        d.Imm8 = imm[0];
        length = 3 + disp;
      }
      break;
    }
    case F::UnaryGroup: {
      const uint32_t disp = deCodeCachedModRM(q, isWord, d.SegPrefix, d);
      length = 2 + disp;
      if (((q[0] >> 3) & 7) == 0) {
        if (isWord) {
          d.Imm16 = word(q + 1 + disp);
          length += 2;
        } else {
          d.Imm8 = q[1 + disp];
          length += 1;
        }
      }
      break;
    }
    case F::Group: length = 2 + deCodeCachedModRM(q, isWord, d.SegPrefix, d); break;
    case F::Param8:
      withModRM = false;
      d.Imm8 = q[0];
      length = 2;
      break;
    case F::Param16:
      withModRM = false;
      d.Imm16 = word(q);
      length = 3;
      break;
    case F::FarPtr:
      withModRM = false;
      d.Imm16 = word(q);
      d.ParamSeg = word(q + 2);
      length = 5;
      break;
    case F::MovImmRM: {
      const uint32_t disp = deCodeCachedModRM(q, isWord, d.SegPrefix, d);
      if (isWord) {
        d.Imm16 = word(q + 1 + disp);
        length = 4 + disp;
      } else {
        d.Imm8 = q[1 + disp];
        length = 3 + disp;
      }
      break;
    }
    case F::SegMove:
      length = 2 + deCodeCachedModRM(q, true, d.SegPrefix, d);
      d.RegOperand = reinterpret_cast<uint8_t*>(getSegRegPointer(q[0] >> 3));
      break;
    case F::AccDirect:
      withModRM = false;
      d.Disp = word(q);
      length = 3;
      break;
    case F::MovImmReg:
      withModRM = false;
      if (op & 8) {
        d.Imm16 = word(q);
        length = 3;
      } else {
        d.Imm8 = q[0];
        length = 2;
      }
      break;
  }
  const bool memory = withModRM && d.RMRegister == nullptr;
  const uint8_t reg = withModRM ? static_cast<uint8_t>((q[0] >> 3) & 7) : 0;
  d.GroupOp = reg;
  // A string instruction's slot is chosen by its repeat prefix.
  const uint8_t slot = withModRM ? reg : d.RepPrefix == 0xF2 ? 1 : d.RepPrefix == 0xF3 ? 2 : 0;
  d.Fn = d.FullFn = FVMExecuteBlock->FCachedSlots[0][d.RMRegister != nullptr][op][slot];
  length += static_cast<uint32_t>(p - ins);
  d.IP = ip;
  d.NextIP = static_cast<uint16_t>(ip + length);
  d.Length = static_cast<uint8_t>(length);
  d.Stores = storeKindOf(op, reg, memory, d.RepPrefix);
  d.CycleSum = instructionClocks(ins, *FForms);  // the block sums them up
  ends = endsBlock(op, reg);
  return true;
}

bool TVMDeCodeBlock::buildBlock(TVMBlock& b, uint16_t cs, uint16_t ip) {
  const uint32_t start = cs * 16u + ip;
  uint32_t bytes = 0, count = 0;
  uint16_t at = ip;
  bool ends = false;
  while (count < TVMBlock::MaxOps) {
    // Away from the end of guest memory, decoding never reads past its spare bytes.
    if (isTracedIP(at) || start + bytes + 32 > uint32_t(GuestMemorySize)) break;
    // The BIOS data area (the clock's tick count, the keyboard's ring) changes under the
    // processor's feet, from other threads: code there runs through the single step.
    if (((start + bytes) >> CodePageBits) == (BiosDataArea >> CodePageBits) ||
        ((start + bytes + 15) >> CodePageBits) == (BiosDataArea >> CodePageBits))
      break;
    TVMDecodedIns& d = b.Ops[count];
    bool endsHere = false;
    if (!deCodeCached(FVMMemory + start + bytes, at, d, endsHere)) break;
    const uint32_t length = d.Length;
    // An instruction that wraps IP continues at the start of the segment, not after it in
    // memory; it runs through the single step.
    if (at + length > 0x10000 || bytes + length > TVMBlock::MaxBytes) break;
    bytes += length;
    at = d.NextIP;
    ++count;
    ends = endsHere;
    if (ends || at == 0) break;  // after the last byte of the segment comes its first
  }
  b.Count = static_cast<uint16_t>(count);
  // Host code made for what the slot held before is not this block's; the ways other
  // blocks' host code keeps to it (TVMTranslator::TLink) end with the code epoch.
  if (b.Interpreted != nullptr) {
    b.Interpreted = nullptr;
    ++FCodeEpoch;
  }
  if (count == 0) return false;
  for (uint32_t i = 1; i < count; ++i) b.Ops[i].CycleSum += b.Ops[i - 1].CycleSum;
  // The block's end: IP past the last instruction, unless that one moved it itself.
  b.Ops[count] = TVMDecodedIns{};
  b.Ops[count].Fn = b.Ops[count].FullFn = FVMExecuteBlock->FCachedStop[!ends];
  b.Key = uint32_t(cs) << 16 | ip;
  b.Runs = 0;
  b.Linear = start;
  b.ByteLength = static_cast<uint16_t>(bytes);
  std::memset(b.Code, 0, sizeof b.Code);
  std::memcpy(b.Code, FVMMemory + start, bytes);
  b.LastMask = bytes % 8 == 0 ? ~uint64_t(0) : (uint64_t(1) << (bytes % 8 * 8)) - 1;
  leaveDeadFlags(b, FVMMemory + start);
  if (FVMCPU->FWindow != nullptr) watchWindow(b, FVMMemory + start);
  b.Epoch = FCodeEpoch;
  b.Decoding = FDecoding;
  FVMCPU->FCodePages[start >> CodePageBits] = 1;
  FVMCPU->FCodePages[(start + bytes - 1) >> CodePageBits] = 1;
  return true;
}

// From the block's end back: an instruction whose flags are all overwritten by later ones
// before any is read gets the slot that leaves the flags alone. At the block's end every
// flag counts as read. Until the instruction that overwrites them has run, the flags are
// not what the single step would show, so the block may not stop in between (a pending
// interrupt waits a few instructions more). Where a block may stop early counts as
// reading every flag, so no such gap spans it: after a store (it may have changed the
// block's own code), after an instruction that may make the loop look up (mayLookUp),
// and at a conditional jump or LOOP that leaves the block.
void TVMDeCodeBlock::leaveDeadFlags(TVMBlock& b, const uint8_t* code) {
  const TVMExecuteCodeBlock& x = *FVMExecuteBlock;
  uint8_t opcodes[TVMBlock::MaxOps];
  uint16_t live = AllArith;
  uint32_t offset = b.ByteLength;
  for (uint32_t i = b.Count; i-- > 0;) {
    TVMDecodedIns& d = b.Ops[i];
    offset -= d.Length;
    const uint8_t* p = code + offset;
    while (DeCodeForms[*p] == TVMDeCodeForm::Prefix) ++p;
    const uint8_t op = *p;
    opcodes[i] = op;
    TFlagUse use = flagUseOf(op, d.GroupOp);
    if (d.Stores != StoresNothing) use.Reads = AllArith;
    if (use.Writes != 0 && (use.Writes & live) == 0 && d.Stores == StoresNothing) {
      TVMCachedHandler quiet = x.FCachedSlots[1][d.RMRegister != nullptr][op][d.GroupOp];
      if (quiet != nullptr) {
        d.Fn = quiet;
        d.FlagsLeft = true;
      }
    }
    live = static_cast<uint16_t>((live & ~use.Writes) | use.Reads);
  }
  // Forward: a conditional jump right after a compare or logic instruction reads its
  // condition from that instruction's record.
  for (uint32_t i = 1; i < b.Count; ++i) {
    TVMDecodedIns& d = b.Ops[i];
    const uint8_t before = opcodes[i - 1], reg = b.Ops[i - 1].GroupOp;
    const TVMOpRecord record = opInfo(before, reg).Record;
    if (opcodes[i] >= 0x70 && opcodes[i] <= 0x7F && record != RecordOther &&
        !b.Ops[i - 1].FlagsLeft)
      d.Fn = x.FCachedJccAfter[opcodes[i] - 0x70][record == RecordLogic][widthOf(before, reg) == 2];
  }
}

// ---- the memory window ----

namespace {
// How an instruction reaches memory, as far as a memory window is concerned.
struct TWindowUse {
  enum TKind : uint8_t { None, Operand, String } Kind = None;
  uint8_t Op = 0;
  uint8_t Bytes = 0;       // the operand's, or a string element's
  bool Reads = false;      // the operand is read (latches load), or a string's source is
  bool Stores = false;     // the operand is stored, or a string's destination is
  bool ReadsDest = false;  // CMPS and SCAS read the string destination
  bool Table = false;      // XLAT: the byte at DS:BX+AL
  bool Ends = false;       // it moves IP itself (a jump, call or return through memory)
};

// From the instruction's bytes and its decoded form. A memory operand (not LEA's), XLAT's
// table byte and the string instructions' elements count; the stack does not (a stack in
// the window is not served by it).
TWindowUse windowUseOf(const uint8_t* ins, const TVMDecodedIns& d,
                       const std::array<TVMDeCodeForm, 256>& forms) {
  while (forms[*ins] == TVMDeCodeForm::Prefix) ++ins;
  TWindowUse use;
  use.Op = *ins;
  const TVMOpInfo& row = opInfo(use.Op, d.GroupOp);
  if (row.Traits & (TraitSourceSI | TraitDestDI)) {
    use.Kind = TWindowUse::String;
    use.Bytes = widthOf(use.Op);
    use.Reads = (row.Traits & TraitSourceSI) != 0;
    use.Stores = row.Stores == StoresString;
    use.ReadsDest = (row.Traits & TraitDestDI) != 0 && !use.Stores;
    return use;
  }
  const bool table = (row.Traits & TraitTableBX) != 0;
  if (!table && (!hasMemoryForm(forms[use.Op]) || d.RMRegister != nullptr ||
                 (row.Traits & TraitAddressOnly) != 0))
    return use;
  use.Kind = TWindowUse::Operand;
  use.Table = table;
  use.Ends = endsBlock(use.Op, d.GroupOp);
  use.Bytes = table ? 1 : widthOf(use.Op, d.GroupOp);
  use.Reads = (row.Traits & TraitStoreOnly) == 0;
  use.Stores = d.Stores == StoresOperand;
  return use;
}
}  // namespace

void TVMDeCodeBlock::watchWindow(TVMBlock& b, const uint8_t* code) {
  uint32_t offset = 0;
  for (uint32_t i = 0; i < b.Count; ++i) {
    TVMDecodedIns& d = b.Ops[i];
    if (windowUseOf(code + offset, d, *FForms).Kind != TWindowUse::None)
      d.Fn = FVMExecuteBlock->FWindowSlot;
    offset += d.Length;
  }
}

bool TVMDeCodeBlock::stepThroughWindow(const uint8_t* ins, uint16_t ip) {
  TVMDecodedIns d;
  bool ends = false;
  return deCodeCached(ins, ip, d, ends) && runThroughWindow(d);
}

void TVMDeCodeBlock::runAlone(const TVMDecodedIns& d, TVMCachedHandler slot, bool ends) {
  TVMDecodedIns ops[2] = {d, TVMDecodedIns{}};
  ops[0].Fn = ops[0].FullFn = slot;
  // After a jump, call or return IP is where the instruction put it; else past it.
  ops[1].Fn = ops[1].FullFn = FVMExecuteBlock->FCachedStop[!ends];
  ops[0].Fn(*FVMCPU, ops[0]);
}

bool TVMDeCodeBlock::runThroughWindow(const TVMDecodedIns& d) {
  TVMCentreProcessorUnit& cpu = *FVMCPU;
  TVMMemoryWindow* window = cpu.FWindow;
  TVMRegister& r = cpu.FVMRegister;
  const TWindowUse use = windowUseOf(FVMMemory + r.cs * 16u + d.IP, d, *FForms);
  if (window == nullptr || use.Kind == TWindowUse::None) return false;
  // Bytes of the window are read from its device into guest memory, where the instruction
  // finds them, and what it stored there is handed to the device, byte by byte in the
  // order the 8088's bus moves them.
  auto fetch = [&](uint32_t at) {
    for (uint32_t i = 0; i < use.Bytes; ++i)
      if (cpu.inWindow(at + i)) FVMMemory[at + i] = window->windowRead(at + i - cpu.FWindowStart);
  };
  auto hand = [&](uint32_t at) {
    for (uint32_t i = 0; i < use.Bytes; ++i)
      if (cpu.inWindow(at + i)) window->windowWrite(at + i - cpu.FWindowStart, FVMMemory[at + i]);
  };
  auto touches = [&](uint32_t at) { return cpu.inWindow(at) || cpu.inWindow(at + use.Bytes - 1); };
  const uint32_t data = *d.Seg * 16u;  // the segment, prefix applied
  if (use.Kind == TWindowUse::Operand) {
    const uint32_t at = use.Table ? data + static_cast<uint16_t>(r.bx + r.al)
                                  : data + static_cast<uint16_t>(*d.Base + *d.Index + d.Disp);
    if (!touches(at)) return false;
    if (use.Reads) fetch(at);
    runAlone(d, d.FullFn, use.Ends);
    if (use.Stores) hand(at);
    return true;
  }
  // A string instruction: element by element when the source or destination may lie in
  // the window (for a repeated one, when either segment overlaps it).
  const uint32_t extra = r.es * 16u;
  const bool repeats = d.RepPrefix == 0xF2 || d.RepPrefix == 0xF3;
  auto segmentTouches = [&](uint32_t base) {
    return base < cpu.FWindowStart + cpu.FWindowBytes && base + 0x10000u > cpu.FWindowStart;
  };
  const bool source = use.Reads, dest = use.Stores || use.ReadsDest;
  const bool near = repeats ? (source && segmentTouches(data)) || (dest && segmentTouches(extra))
                            : (source && touches(data + r.si)) || (dest && touches(extra + r.di));
  if (!near) return false;
  TVMDecodedIns one = d;
  one.RepPrefix = 0;
  const TVMCachedHandler element = FVMExecuteBlock->FCachedSlots[0][0][use.Op][0];
  const bool compares = use.ReadsDest;
  while (!repeats || r.cx != 0) {
    const uint32_t from = data + r.si, to = extra + r.di;
    if (source) fetch(from);
    if (use.ReadsDest) fetch(to);
    runAlone(one, element, false);
    if (use.Stores) hand(to);
    if (!repeats) break;
    r.cx = static_cast<uint16_t>(r.cx - 1);
    cpu.addCycles(repetitionClocks(use.Op));
    if (compares && (cpu.getZF() != 0) != (d.RepPrefix == 0xF3)) break;
  }
  return true;
}

TVMBlock* TVMDeCodeBlock::lookAgain(TVMBlock& b, uint16_t cs, uint16_t ip) {
  if (b.Key == (uint32_t(cs) << 16 | ip) && b.Count != 0 && b.Decoding == FDecoding &&
      b.intact(FVMMemory + b.Linear)) {
    b.Epoch = FCodeEpoch;
    return &b;
  }
  return buildBlock(b, cs, ip) ? &b : nullptr;
}

// The slots run one another; the last one that runs says where the block stopped.
// Host code that jumped over instructions of its own block counts them off in FChained.
inline uint32_t TVMDeCodeBlock::runBlock(TVMCentreProcessorUnit& cpu, TVMBlock& b) {
  FCurrentBlock = &b;
  cpu.FChained = 0;
  b.Ops[0].Fn(cpu, b.Ops[0]);
  FCurrentBlock = nullptr;
  cpu.addCycles(cpu.FLastRun->CycleSum);
  // The single step's trace compares with the IP of the instruction that ran last.
  cpu.FInsStartIP = cpu.FLastRun->IP;
  return static_cast<uint32_t>(cpu.FLastRun - b.Ops) + 1 + static_cast<uint32_t>(cpu.FChained);
}

// The first `count` instructions of the block, each setting its flags, then the end that
// moves IP past them (the block's last instruction, which may move IP itself, is not
// among them).
uint32_t TVMDeCodeBlock::runBlockCut(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x,
                                     TVMBlock& b, uint32_t count) {
  TVMDecodedIns ops[TVMBlock::MaxOps + 1];
  for (uint32_t i = 0; i < count; ++i) {
    ops[i] = b.Ops[i];
    // The first slot's own handler, not the host code that may stand in for it.
    if (i == 0 && b.Interpreted != nullptr) ops[i].Fn = b.Interpreted;
    if (ops[i].Fn != x.FWindowSlot) ops[i].Fn = ops[i].FullFn;
  }
  ops[count] = TVMDecodedIns{};
  ops[count].Fn = ops[count].FullFn = x.FCachedStop[1];
  FCurrentBlock = &b;
  ops[0].Fn(cpu, ops[0]);
  FCurrentBlock = nullptr;
  cpu.addCycles(cpu.FLastRun->CycleSum);
  cpu.FInsStartIP = cpu.FLastRun->IP;
  return static_cast<uint32_t>(cpu.FLastRun - ops) + 1;
}

uint32_t TVMDeCodeBlock::stepBlock(uint32_t limit) {
  TVMCentreProcessorUnit& cpu = *FVMCPU;
  TVMExecuteCodeBlock& x = *FVMExecuteBlock;
  if (limit == 0) return 0;
  const TVMRegister& r = cpu.FVMRegister;
  // The caller may have changed anything since the last call.
  noteStoreAnywhere();
  // Whatever makes the next boundary more than a plain one goes through the single step,
  // which takes it exactly as the loop does.
  TVMBlock* b = nullptr;
  if (!cpu.FDebugHook && !cpu.FHaltWait && !cpu.getTF() &&
      cpu.FInterruptShadow == TVMCentreProcessorUnit::ShadowNone && !cpu.irqDeliverable() &&
      !FStop.load(std::memory_order_relaxed))
    b = findBlock(r.cs, r.ip);
  if (b == nullptr) {
    const bool runs = !cpu.FHaltWait;
    stepInstruction();
    return runs ? 1 : 0;
  }
  clearPrefixes();
  cpu.FAttention.store(0, std::memory_order_relaxed);
  if (FHotRuns != 0) countRun(*b);
  cpu.FChainCycles.store(0, std::memory_order_relaxed);  // host code stops at the block's end
  uint32_t ran = limit < b->Count ? runBlockCut(cpu, x, *b, limit) : runBlock(cpu, *b);
  afterInstruction(cpu, x);
  cpu.FAttention.store(1, std::memory_order_relaxed);
  if (cpu.FLazyFailureCount) [[unlikely]]
    cpu.reportLazyFailures();
  return ran;
}

// The loop ends on a stop request or when an unhandled case has halted the processor
// (haltOnUnhandled, or a noted lazy-flag failure, sets FStop); both set the attention
// byte, which is the one test made per instruction. What the loop works with stays in
// registers across the slots' calls. Bounded, the same loop also ends once `limit`
// instructions have run (it counts whole blocks, so it may run a few more) or when a HLT
// would wait; unbounded, it counts nothing. A bounded run ends only at a plain boundary,
// with nothing due after the next instruction (no shadow, no armed trap): the next run
// starts where this one would have gone on.
template <bool Bounded, bool Translate>
uint64_t TVMDeCodeBlock::loop(uint64_t limit) {
  TVMCentreProcessorUnit& cpu = *FVMCPU;
  TVMExecuteCodeBlock& x = *FVMExecuteBlock;
  uint8_t* memory = FVMMemory;
  [[maybe_unused]] uint64_t ran = 0;
  // The clocks are looked at (in attend) once the cycle count reaches the processor's
  // FCycleCheck, which the last look set: at the next thing due, the pace's next look or a
  // script's cycle point, and at full speed every few microseconds.
  clearPrefixes();
  // The caller may have changed anything since the last run.
  noteStoreAnywhere();
  cpu.FAttention.store(1, std::memory_order_relaxed);  // look before the first instruction
  TVMRegister& r = cpu.FVMRegister;
  for (;;) {
    if (cpu.FAttention.load(std::memory_order_relaxed)) [[unlikely]] {
      if (attend(cpu, x, !Bounded)) break;
      // Something is due after the next instruction as well (a trap, a shadow, a debugger
      // watching every boundary): one instruction at a time, through the single step.
      if (cpu.FAttention.load(std::memory_order_relaxed)) {
        stepInline(cpu, x, memory);
        if constexpr (Bounded) ++ran;
        continue;
      }
    }
    if constexpr (Bounded)
      if (ran >= limit) break;
    TVMBlock* b = findBlock(r.cs, r.ip);
    if (b == nullptr) [[unlikely]] {
      stepInline(cpu, x, memory);
      if constexpr (Bounded) ++ran;
      if (cpu.cycles() >= cpu.FCycleCheck) [[unlikely]]
        cpu.FAttention.store(1, std::memory_order_relaxed);
      continue;
    }
    // Block after block until the attention byte is set or a block is not at hand. A block
    // that jumps back to its own start runs again without a look-up: its code changed only
    // if a store of its own hit it, which sets the attention byte.
    FCurrentBlock = b;
    for (;;) {
      if constexpr (Translate) {
        countRun(*b);
        // Bounded, host code goes on only while the instructions stay within the limit:
        // every instruction takes 2 clocks at least (the translator chains only blocks
        // that do), so the clocks of the instructions left are a bound.
        // A new bound is stored before the attention byte is looked at again (both seq_cst,
        // as raiseAttention does the opposite): either the loop sees the byte another
        // thread set and the block runs alone, or that thread's 0 comes after the bound.
        const uint64_t bound =
            Bounded ? std::min(cpu.FCycleCheck, cpu.cycles() + 2 * (limit - ran)) : cpu.FCycleCheck;
        if (cpu.FChainCycles.load(std::memory_order_relaxed) != bound) {
          cpu.FChainCycles.store(bound, std::memory_order_seq_cst);
          if (cpu.FAttention.load(std::memory_order_seq_cst) != 0)
            cpu.FChainCycles.store(0, std::memory_order_relaxed);
        }
        if constexpr (Bounded) cpu.FChained = 0;  // only a limited run reads it
      }
      b->Ops[0].Fn(cpu, b->Ops[0]);
      if constexpr (Translate) {
        // Host code may have gone on through other blocks (their clocks added, their
        // instructions counted): the one it stopped in is the running block.
        b = FCurrentBlock;
        if constexpr (Bounded) ran += cpu.FChained;
      }
      const TVMDecodedIns* last = cpu.FLastRun;
      if constexpr (Bounded) ran += static_cast<uint64_t>(last - b->Ops) + 1;
      const uint64_t cycles = cpu.addCycles(last->CycleSum);
      if (cpu.FAttention.load(std::memory_order_relaxed) != 0) [[unlikely]]
        break;
      if (cycles >= cpu.FCycleCheck) [[unlikely]] {
        cpu.FAttention.store(1, std::memory_order_relaxed);
        break;
      }
      if constexpr (Bounded)
        if (ran >= limit) break;
      const uint32_t key = uint32_t(r.cs) << 16 | r.ip;
      if (key != b->Key) {
        b = findCurrentBlock(key);
        if (b == nullptr) [[unlikely]]
          break;
        FCurrentBlock = b;
      }
    }
    FCurrentBlock = nullptr;
    // The single step's trace compares with the IP of the instruction that ran last.
    cpu.FInsStartIP = cpu.FLastRun->IP;
  }
  if (cpu.FLazyFailureCount) cpu.reportLazyFailures();
  if constexpr (Bounded)
    return ran;
  else
    return 0;
}

void TVMDeCodeBlock::runDeCode() {
  if (FHotRuns != 0)
    loop<false, true>(0);
  else
    loop<false, false>(0);
}

uint64_t TVMDeCodeBlock::runLoop(uint64_t limit) {
  if (FVMCPU->isHalted()) return 0;
  FStop.store(false, std::memory_order_relaxed);
  if (limit == 0) return 0;
  return FHotRuns != 0 ? loop<true, true>(limit) : loop<true, false>(limit);
}

// ---- the translator ----

bool TVMDeCodeBlock::setEngine(TVMEngine engine, uint32_t hotRuns) {
  if (engine == TVMEngine::Interpreter) {
    forgetTranslations();
    FHotRuns = 0;
    return true;
  }
#if defined(VUVUVE_TRANSLATOR)
  if (!FTranslator) FTranslator = std::make_unique<TVMTranslator>(*FVMCPU);
  forgetTranslations();
  FHotRuns = hotRuns == 0 ? 1 : hotRuns;
  // Blocks count their runs from now on. (Only what was written is written again: the
  // cache's pages are taken from the system as blocks are decoded into them.)
  for (uint32_t i = 0; i < (1u << BlockSlotBits); ++i)
    if (FBlocks[i].Runs != 0) FBlocks[i].Runs = 0;
  return true;
#else
  (void)hotRuns;
  return false;
#endif
}

uint64_t TVMDeCodeBlock::translatedBlocks() const {
#if defined(VUVUVE_TRANSLATOR)
  return FTranslator ? FTranslator->translated() : 0;
#else
  return 0;
#endif
}

uint64_t TVMDeCodeBlock::translationFlushes() const {
#if defined(VUVUVE_TRANSLATOR)
  return FTranslator ? FTranslator->flushes() : 0;
#else
  return 0;
#endif
}

uint64_t TVMDeCodeBlock::translationErrors() const {
#if defined(VUVUVE_TRANSLATOR)
  return FTranslator ? FTranslator->errors() : 0;
#else
  return 0;
#endif
}

void TVMDeCodeBlock::translate([[maybe_unused]] TVMBlock& b) {
#if defined(VUVUVE_TRANSLATOR)
  if (!FTranslator->hasRoom()) forgetTranslations();
  FTranslator->translate(b);
#endif
}

void TVMDeCodeBlock::forgetTranslations() {
#if defined(VUVUVE_TRANSLATOR)
  for (uint32_t i = 0; i < (1u << BlockSlotBits); ++i) {
    TVMBlock& b = FBlocks[i];
    if (b.Interpreted == nullptr) continue;
    b.Ops[0].Fn = b.Interpreted;
    b.Interpreted = nullptr;
    b.Runs = 0;  // hot again, it gets host code again
  }
  if (FTranslator) FTranslator->clear();
#endif
}

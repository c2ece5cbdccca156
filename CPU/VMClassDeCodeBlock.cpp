// The decode loop of the processor thread: one instruction per step, the diagnostic
// register trace for one guest code location, prefix handling, and the report of the
// opcodes this processor refuses.
#include "CPU/VMClassDeCodeBlock.h"

#include <cstdio>
#include <string>
#ifdef _WIN32
#include <chrono>
#include <thread>
#endif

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
    if (b == 0xF2 || b == 0xF3)
      FRepPrefix = b;
    else if (b != 0xF0)  // LOCK does nothing
      FSegPrefix = b;
    r.ip = static_cast<uint16_t>(r.ip + 1);
    ++ins;
  }
  return ins;
}

void TVMDeCodeBlock::reportRefused(uint8_t op) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", op);
  std::string text = std::string("deCodeInsStuff Unhandle a OpCode ") + hex;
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
  switch (DeCodeForms[op]) {
    case F::Refused: reportRefused(op); return false;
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
  uint32_t prm = FEffectiveAddr ? (FEffectiveAddr[0] | (FEffectiveAddr[1] << 8)) : 0;
  uint32_t prm1 = FEffectiveAddr ? (FEffectiveAddr[2] | (FEffectiveAddr[3] << 8)) : 0;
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
    afterInstruction(cpu, *FVMExecuteBlock);  // a HLT ends only by an interrupt
    return;
  }
  cpu.FTrapArmed = cpu.getTF();
  stepInline(cpu, *FVMExecuteBlock, FVMMemory);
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
  } else if (cpu.keyBoardINTDeliverable() && !FStop.load(std::memory_order_relaxed)) {
    cpu.FKeyBoardINTPending.store(0, std::memory_order_relaxed);
    cpu.FHaltWait = false;
    x.raiseHardwareINT(9);
  }
  if (trap && !FStop.load(std::memory_order_relaxed)) {
    cpu.FHaltWait = false;
    x.enterINT(1);
  }
}

namespace {
// Sleeps until the attention byte is set (acquire). The Windows C++ runtime's atomic wait
// (a condition variable shared through a pool) can miss a notify that comes just before
// it sleeps, and a stop request is notified once; there the byte is looked at again every
// millisecond instead.
void sleepUntilSet(std::atomic<uint8_t>& byte) {
#ifdef _WIN32
  while (byte.load(std::memory_order_acquire) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
  byte.wait(0, std::memory_order_acquire);
#endif
}
}  // namespace

// Taking the attention byte (acquire) makes whatever was stored before it was set
// visible: the stop request, or the pending key. One set after the exchange is seen
// before the next instruction. A set TF keeps the byte set, so that the trap is taken
// after every instruction.
bool TVMDeCodeBlock::attend(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x) {
  // On a stop the byte stays set, so that the next loop looks again.
  auto stopping = [&] {
    if (!FStop.load(std::memory_order_relaxed)) return false;
    cpu.FAttention.store(1, std::memory_order_relaxed);
    return true;
  };
  bool debugAgain = false;
  for (;;) {
    cpu.FAttention.exchange(0, std::memory_order_acquire);
    if (stopping()) return true;
    afterInstruction(cpu, x);
    // A debugger sees the boundary after the interrupts due were entered, and may hold the
    // processor there; it is asked again only while it says so (or sets the byte itself).
    if (cpu.FDebugHook) [[unlikely]] {
      debugAgain = cpu.FDebugHook->atBoundary(cpu);
      if (stopping()) return true;
    }
    if (!cpu.FHaltWait) break;
    // HLT: sleep until the keyboard or a stop request sets the byte. With IF = 0 a key
    // wakes the loop, finds nothing it may take, and the loop sleeps again.
    sleepUntilSet(cpu.FAttention);
  }
  if (debugAgain) cpu.FAttention.store(1, std::memory_order_relaxed);
  if (cpu.getTF()) {
    cpu.FTrapArmed = true;
    cpu.FAttention.store(1, std::memory_order_relaxed);
  }
  return false;
}

// The loop ends on a stop request or when an unhandled case has halted the processor
// (haltOnUnhandled, or a noted lazy-flag failure, sets FStop); both set the attention
// byte, which is the one test made per instruction. What the loop works with stays in
// registers across the slots' calls.
void TVMDeCodeBlock::runDeCode() {
  TVMCentreProcessorUnit& cpu = *FVMCPU;
  TVMExecuteCodeBlock& x = *FVMExecuteBlock;
  uint8_t* memory = FVMMemory;
  clearPrefixes();
  cpu.FAttention.store(1, std::memory_order_relaxed);  // look before the first instruction
  for (;;) {
    if (cpu.FAttention.load(std::memory_order_relaxed)) [[unlikely]] {
      if (attend(cpu, x)) break;
    }
    stepInline(cpu, x, memory);
  }
  if (cpu.FLazyFailureCount) cpu.reportLazyFailures();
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
  // The slot decodes the instruction (prefixes included), advances IP and runs it.
  x.FOpCodeTable[*ins](x, ins);
}

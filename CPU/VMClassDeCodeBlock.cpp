// The decode loop of the processor thread: one instruction per step, the diagnostic
// register trace for one guest code location, prefix handling, and the report of the
// opcodes this processor refuses.
#include "CPU/VMClassDeCodeBlock.h"

#include <cstdio>
#include <string>

#include "CPU/VMClassExecuteCodeBlock.h"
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
  clearPrefixes();
  stepInline(*FVMCPU, *FVMExecuteBlock, FVMMemory);
  deliverKeyBoardINT(*FVMCPU, *FVMExecuteBlock);
  if (FVMCPU->FLazyFailureCount) [[unlikely]]
    FVMCPU->reportLazyFailures();
}

void TVMDeCodeBlock::deliverKeyBoardINT(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x) {
  if (cpu.FKeyBoardINTPending.load(std::memory_order_acquire) &&
      !FStop.load(std::memory_order_relaxed)) {
    cpu.FKeyBoardINTPending.store(0, std::memory_order_relaxed);
    x.raiseHardwareINT(9);
  }
}

// Taking the attention byte (acquire) makes whatever was stored before it was set
// visible: the stop request, or the pending key. One set after the exchange is seen
// before the next instruction.
bool TVMDeCodeBlock::attend(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x) {
  cpu.FAttention.exchange(0, std::memory_order_acquire);
  if (FStop.load(std::memory_order_relaxed)) {
    cpu.FAttention.store(1, std::memory_order_relaxed);  // the next loop looks again
    return true;
  }
  deliverKeyBoardINT(cpu, x);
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

// The instruction handlers of the 8086 core and the opcode table that binds each opcode's
// decode form to its handler. Handlers read operands through the decoder's pointers into
// the register file or guest memory, compute, write back and record flags lazily.
#include "CPU/VMClassExecuteCodeBlock.h"

#include <cstring>
#include <string>
#include <utility>

#include "CPU/VMClassDeCodeBlock.h"
#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

using namespace vmalu;
using X = TVMExecuteCodeBlock;
using B = uint8_t;
using W = uint16_t;

namespace {
uint8_t* acc(TVMRegister& r) {
  return reinterpret_cast<uint8_t*>(&r.eax);
}
}  // namespace

TVMExecuteCodeBlock::TVMExecuteCodeBlock(TVMCentreProcessorUnit* cpu) : FVMCPU(cpu) {
  FName = "ExecuteCodeBlock";
  FVMDeCodeBlock = cpu->deCodeBlock();
}

void TVMExecuteCodeBlock::initExecute() {
  FVMMemory = FVMCPU->mainBoard()->getMemory();
  fillOpCodeTable();
}

void TVMExecuteCodeBlock::reportUnhandled(const char* text) {
  writeLog(LogUnhandled, text);
  showMessage(text);
  FVMCPU->haltOnUnhandled();
}

TVMExecContext TVMExecuteCodeBlock::context() {
  return {FVMCPU->FVMRegister,
          *FVMDeCodeBlock,
          *FVMCPU,
          FVMMemory,
          *FVMDeCodeBlock,
          true,
          FVMDeCodeBlock->FRepPrefix,
          FVMDeCodeBlock->FSegPrefix};
}

// ---- shared primitives ----

void TVMExecuteCodeBlock::pushWord(uint16_t value) {
  TVMExecContext k = context();
  pushWord(k, value);
}
uint16_t TVMExecuteCodeBlock::popWord() {
  TVMExecContext k = context();
  return popWord(k);
}
void TVMExecuteCodeBlock::jumpShort() {
  TVMExecContext k = context();
  jumpShort(k);
}
void TVMExecuteCodeBlock::enterINT(uint8_t vector) {
  TVMExecContext k = context();
  enterINT(k, vector);
}

void TVMExecuteCodeBlock::pushWord(TVMExecContext& k, uint16_t value) {
  TVMRegister& r = k.R;
  r.sp = static_cast<uint16_t>(r.sp - 2);
  store<W>(k.Mem + r.ss * 16 + r.sp, value);
}

uint16_t TVMExecuteCodeBlock::popWord(TVMExecContext& k) {
  TVMRegister& r = k.R;
  uint16_t v = load<W>(k.Mem + r.ss * 16 + r.sp);
  r.sp = static_cast<uint16_t>(r.sp + 2);
  return v;
}

void TVMExecuteCodeBlock::jumpShort(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.ip = static_cast<uint16_t>(r.ip + static_cast<int8_t>(k.O.FParam8));
}

void TVMExecuteCodeBlock::enterINT(TVMExecContext& k, uint8_t vector) {
  TVMRegister& r = k.R;
  pushWord(k, k.C.getFlagsWord());
  pushWord(k, r.cs);
  pushWord(k, r.ip);
  k.C.setIF(0);
  k.C.setTF(0);
  r.ip = load<W>(k.Mem + vector * 4);
  r.cs = load<W>(k.Mem + vector * 4 + 2);
}

// ---- ALU primitives ----

template <TVMAluOp Op, typename T>
void X::alu(TVMExecContext& k, uint8_t* dest, T src) {
  TVMCentreProcessorUnit& c = k.C;
  constexpr uint32_t bits = Bits<T>;
  T old = load<T>(dest);
  T r;
  if constexpr (Op == aluOr || Op == aluAnd || Op == aluXor) {
    r = Op == aluOr ? T(old | src) : Op == aluAnd ? T(old & src) : T(old ^ src);
    store<T>(dest, r);
    // OF, CF and AF are cleared first, so the SZP record never has to keep their snapshots.
    TVMOpKind kind = Op == aluOr ? okOr8 : Op == aluAnd ? okAnd8 : okXor8;
    if (k.Flags) c.recordLogicFlags(kindOf<T>(kind), bits, old, src, r);
  } else if constexpr (Op == aluAdd) {
    r = static_cast<T>(old + src);
    store<T>(dest, r);
    if (k.Flags) c.recordLazyFlags(kindOf<T>(okAdd8), bits, old, src, r, LazyMaskArith);
  } else if constexpr (Op == aluSub || Op == aluCmp) {
    r = static_cast<T>(old - src);
    if constexpr (Op == aluSub) store<T>(dest, r);
    if (k.Flags)
      c.recordLazyFlags(kindOf<T>(Op == aluSub ? okSub8 : okCmp8), bits, old, src, r,
                        LazyMaskArith);
  } else if constexpr (Op == aluAdc) {
    uint8_t cf = c.getCF();
    r = static_cast<T>(old + src + cf);
    store<T>(dest, r);
    if (k.Flags)
      c.recordLazyFlags(kindOf<T>(cf ? okAdcCarry8 : okAdd8), bits, old, src, r, LazyMaskArith);
  } else {
    static_assert(Op == aluSbb);
    uint8_t cf = c.getCF();
    r = static_cast<T>(old - src - cf);
    store<T>(dest, r);
    if (k.Flags)
      c.recordLazyFlags(kindOf<T>(cf ? okSbbBorrow8 : okSub8), bits, old, src, r, LazyMaskArith);
  }
}

template <typename T>
void X::incDec(TVMExecContext& k, uint8_t* dest, bool dec) {
  T old = load<T>(dest);
  T r = static_cast<T>(dec ? old - 1 : old + 1);
  store<T>(dest, r);
  if (k.Flags)
    k.C.recordLazyFlags(kindOf<T>(dec ? okSub8 : okAdd8), Bits<T>, old, 1, r, LazyMaskIncDec);
}

// ---- arithmetic and logic ----

template <TVMAluOp Op, typename T, bool ToReg>
void X::opAluEG(TVMExecContext& k) {
  uint8_t* dest = ToReg ? k.O.FRegOperand : k.O.FEffectiveAddr;
  const uint8_t* src = ToReg ? k.O.FEffectiveAddr : k.O.FRegOperand;
  alu<Op, T>(k, dest, load<T>(src));
}

template <TVMAluOp Op, typename T>
void X::opAluAcc(TVMExecContext& k) {
  alu<Op, T>(k, acc(k.R), sizeof(T) == 1 ? T(k.O.FImm8) : T(k.O.FImm16));
}

template <typename T>
void X::opImmGroup(TVMExecContext& k) {
  uint8_t* e = k.O.FEffectiveAddr;
  T src = sizeof(T) == 1 ? T(k.O.FImm8) : T(k.O.FImm16);
  switch (k.O.FGroupOp) {
    case aluAdd: alu<aluAdd, T>(k, e, src); break;
    case aluOr: alu<aluOr, T>(k, e, src); break;
    case aluAdc: alu<aluAdc, T>(k, e, src); break;
    case aluSbb: alu<aluSbb, T>(k, e, src); break;
    case aluAnd: alu<aluAnd, T>(k, e, src); break;
    case aluSub: alu<aluSub, T>(k, e, src); break;
    case aluXor: alu<aluXor, T>(k, e, src); break;
    default: alu<aluCmp, T>(k, e, src); break;
  }
}

template <typename T>
void X::opTestEG(TVMExecContext& k) {
  T tmp = load<T>(k.O.FEffectiveAddr);
  alu<aluAnd, T>(k, reinterpret_cast<uint8_t*>(&tmp), load<T>(k.O.FRegOperand));
}

template <typename T>
void X::opTestAcc(TVMExecContext& k) {
  T tmp = load<T>(acc(k.R));
  alu<aluAnd, T>(k, reinterpret_cast<uint8_t*>(&tmp),
                 sizeof(T) == 1 ? T(k.O.FImm8) : T(k.O.FImm16));
}

template <int Reg, bool Dec>
void X::opIncDecReg(TVMExecContext& k) {
  incDec<W>(k, k.D.getRegPointer(true, Reg), Dec);
}

void X::opDaa(TVMExecContext& k) {
  TVMCentreProcessorUnit& c = k.C;
  TVMRegister& r = k.R;
  uint8_t oldAL = r.al, oldCF = c.getCF();
  c.setCF(0);
  bool low = (r.al & 0x0F) > 9 || c.getAF();
  if (low) {
    alu<aluAdd, B>(k, &r.al, 6);
    c.setCF(oldCF);
  }
  if (oldAL > 0x99 || oldCF) {
    alu<aluAdd, B>(k, &r.al, 0x60);
    c.setCF(1);
  } else {
    c.setCF(0);
  }
  c.setAF(low);
}

void X::opDas(TVMExecContext& k) {
  TVMCentreProcessorUnit& c = k.C;
  TVMRegister& r = k.R;
  uint8_t oldAL = r.al, oldCF = c.getCF();
  c.setCF(0);
  bool low = (r.al & 0x0F) > 9 || c.getAF();
  if (low) {
    alu<aluSub, B>(k, &r.al, 6);
    c.setCF(oldCF);
  }
  if (oldAL > 0x99 || oldCF) {
    alu<aluSub, B>(k, &r.al, 0x60);
    c.setCF(1);
  } else {
    c.setCF(0);
  }
  c.setAF(low);
}

void X::opAaa(TVMExecContext& k) {
  TVMCentreProcessorUnit& c = k.C;
  TVMRegister& r = k.R;
  bool adjust = (r.al & 0x0F) > 9 || c.getAF();
  if (adjust) {
    r.al = static_cast<uint8_t>(r.al + 6);
    r.ah = static_cast<uint8_t>(r.ah + 1);
  }
  c.setAF(adjust), c.setCF(adjust);
  r.al &= 0x0F;
}

void X::opAas(TVMExecContext& k) {
  TVMCentreProcessorUnit& c = k.C;
  TVMRegister& r = k.R;
  bool adjust = (r.al & 0x0F) > 9 || c.getAF();
  if (adjust) {
    r.al = static_cast<uint8_t>(r.al - 6);
    r.ah = static_cast<uint8_t>(r.ah - 1);
  }
  c.setAF(adjust), c.setCF(adjust);
  r.al &= 0x0F;
}

// AAM and AAD always use 10; the immediate byte is consumed and ignored.
void X::opAam(TVMExecContext& k) {
  TVMRegister& r = k.R;
  uint8_t oldAL = r.al;
  r.ah = oldAL / 10;
  r.al = oldAL % 10;
  k.C.recordLazyFlags(okAam, 8, oldAL, 10, r.al, LazyMaskLogic);
}

void X::opAad(TVMExecContext& k) {
  TVMCentreProcessorUnit& c = k.C;
  TVMRegister& r = k.R;
  uint8_t a = c.getAF(), cf = c.getCF(), o = c.getOF();
  alu<aluAdd, B>(k, &r.al, static_cast<uint8_t>(r.ah * 10));
  r.ah = 0;
  c.setAF(a), c.setCF(cf), c.setOF(o);
}

void X::opCbw(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.ah = (r.al & 0x80) ? 0xFF : 0x00;
}

void X::opCwd(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.dx = (r.ax & 0x8000) ? 0xFFFF : 0x0000;
}

// ---- stack ----

template <int Reg>
void X::opPushReg(TVMExecContext& k) {
  // PUSH SP: the value before the push here; the 80186 pushes the decremented one.
  if constexpr (Reg == 4)
    if (k.C.model() == TVMCpuModel::I80186) return pushWord(k, static_cast<uint16_t>(k.R.sp - 2));
  pushWord(k, load<W>(k.D.getRegPointer(true, Reg)));
}

template <int Reg>
void X::opPopReg(TVMExecContext& k) {
  uint16_t v = popWord(k);
  store<W>(k.D.getRegPointer(true, Reg), v);  // POP SP: the popped word wins
}

template <uint16_t TVMRegister::*Seg>
void X::opPushSeg(TVMExecContext& k) {
  pushWord(k, k.R.*Seg);
}

template <uint16_t TVMRegister::*Seg>
void X::opPopSeg(TVMExecContext& k) {
  k.R.*Seg = popWord(k);
  k.C.beginInterruptShadow(TVMCentreProcessorUnit::ShadowSegment);
}

void X::opPopEv(TVMExecContext& k) {
  store<W>(k.O.FEffectiveAddr, popWord(k));
}
void X::opPushf(TVMExecContext& k) {
  pushWord(k, k.C.getFlagsWord());
}
void X::opPopf(TVMExecContext& k) {
  k.C.setFlagsWord(popWord(k));
}

// ---- jumps, calls, returns, interrupts ----

template <int Cond>
void X::opJcc(TVMExecContext& k) {
  TVMCentreProcessorUnit& c = k.C;
  bool take;
  switch (Cond) {
    case 0x0: take = c.getOF(); break;
    case 0x1: take = !c.getOF(); break;
    case 0x2: take = c.getCF(); break;
    case 0x3: take = !c.getCF(); break;
    case 0x4: take = c.getZF(); break;
    case 0x5: take = !c.getZF(); break;
    case 0x6: take = c.getCF() || c.getZF(); break;
    case 0x7: take = !c.getCF() && !c.getZF(); break;
    case 0x8: take = c.getSF(); break;
    case 0x9: take = !c.getSF(); break;
    case 0xA: take = c.getPF(); break;
    case 0xB: take = !c.getPF(); break;
    case 0xC: take = c.getSF() != c.getOF(); break;
    case 0xD: take = c.getSF() == c.getOF(); break;
    case 0xE: take = c.getZF() || c.getSF() != c.getOF(); break;
    default: take = !c.getZF() && c.getSF() == c.getOF(); break;
  }
  if (take) jumpShort(k);
}

template <int Cond, bool Logic, bool Word>
void X::opJccAfter(TVMExecContext& k) {
  const TVMLazyFlag& s = k.C.FLazySnap[TVMCentreProcessorUnit::LazySharedSlot];
  constexpr uint32_t sign = Word ? 0x8000u : 0x80u;
  const uint32_t a = s.Operand1, b = s.Operand2, r = s.Result;
  // A logic instruction clears CF and OF; a subtraction borrows when a < b.
  const bool cf = Logic ? false : a < b;
  const bool of = Logic ? false : ((a ^ b) & (a ^ r) & sign) != 0;
  const bool zf = r == 0, sf = (r & sign) != 0;
  bool take;
  switch (Cond) {
    case 0x0: take = of; break;
    case 0x1: take = !of; break;
    case 0x2: take = cf; break;
    case 0x3: take = !cf; break;
    case 0x4: take = zf; break;
    case 0x5: take = !zf; break;
    case 0x6: take = cf || zf; break;
    case 0x7: take = !cf && !zf; break;
    case 0x8: take = sf; break;
    case 0x9: take = !sf; break;
    case 0xA: take = parityOf(r); break;
    case 0xB: take = !parityOf(r); break;
    case 0xC: take = sf != of; break;
    case 0xD: take = sf == of; break;
    case 0xE: take = zf || sf != of; break;
    default: take = !zf && sf == of; break;
  }
  if (take) jumpShort(k);
}

template <int Kind>
void X::opLoop(TVMExecContext& k) {
  TVMRegister& r = k.R;
  if constexpr (Kind == 3) {  // JCXZ
    if (r.cx == 0) jumpShort(k);
    return;
  }
  r.cx = static_cast<uint16_t>(r.cx - 1);
  if (r.cx == 0) return;
  if (Kind == 2 || (Kind == 1 && k.C.getZF()) || (Kind == 0 && !k.C.getZF())) jumpShort(k);
}

void X::opCallNear(TVMExecContext& k) {
  TVMRegister& r = k.R;
  pushWord(k, r.ip);
  r.ip = static_cast<uint16_t>(r.ip + k.O.FParam16);
}

void X::opJmpNear(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.ip = static_cast<uint16_t>(r.ip + k.O.FParam16);
}

void X::opJmpShort(TVMExecContext& k) {
  jumpShort(k);
}

void X::opJmpFar(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.ip = k.O.FParam16;
  r.cs = k.O.FParamSeg;
}

void X::opCallFar(TVMExecContext& k) {
  TVMRegister& r = k.R;
  pushWord(k, r.cs);
  pushWord(k, r.ip);
  r.cs = k.O.FParamSeg;
  r.ip = k.O.FParam16;
}

void X::opRetNear(TVMExecContext& k) {
  k.R.ip = popWord(k);
}

void X::opRetNearImm(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.ip = popWord(k);
  r.sp = static_cast<uint16_t>(r.sp + k.O.FParam16);
}

void X::opRetFar(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.ip = popWord(k);
  r.cs = popWord(k);
}

void X::opRetFarImm(TVMExecContext& k) {
  opRetFar(k);
  TVMRegister& r = k.R;
  r.sp = static_cast<uint16_t>(r.sp + k.O.FParam16);
}

// INT n: a vector claimed by a device goes straight to it, with nothing pushed; every
// other vector goes through the guest's vector table.
void X::opInt(TVMExecContext& k) {
  uint8_t vector = k.O.FParam8;
  TVMMainBoard* board = k.C.mainBoard();
  if (board->FDevices[vector] != nullptr)
    board->callDeviceINT(vector);
  else
    enterINT(k, vector);
}

void X::opInto(TVMExecContext& k) {
  if (k.C.getOF()) enterINT(k, 4);
}

// INT 3, the one-byte breakpoint: always through the vector table, as on the chip.
void X::opInt3(TVMExecContext& k) {
  enterINT(k, 3);
}

// HLT: IP is already past it; the loop waits until an interrupt can be taken or the machine
// is asked to stop.
void X::opHlt(TVMExecContext& k) {
  k.C.enterHaltWait();
}

void X::opIret(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.ip = popWord(k);
  r.cs = popWord(k);
  k.C.setFlagsWord(popWord(k));
}

// ---- data movement ----

template <typename T>
void X::opXchgEG(TVMExecContext& k) {
  T a = load<T>(k.O.FEffectiveAddr), b = load<T>(k.O.FRegOperand);
  store<T>(k.O.FEffectiveAddr, b);
  store<T>(k.O.FRegOperand, a);
}

template <int Reg>
void X::opXchgAcc(TVMExecContext& k) {
  uint8_t* other = k.D.getRegPointer(true, Reg);
  TVMRegister& r = k.R;
  uint16_t a = r.ax;
  r.ax = load<W>(other);
  store<W>(other, a);
}

template <typename T, bool ToReg>
void X::opMovEG(TVMExecContext& k) {
  if (ToReg)
    store<T>(k.O.FRegOperand, load<T>(k.O.FEffectiveAddr));
  else
    store<T>(k.O.FEffectiveAddr, load<T>(k.O.FRegOperand));
}

template <bool ToSeg>
void X::opMovSeg(TVMExecContext& k) {
  if (ToSeg) {
    *k.O.FSegOperand = load<W>(k.O.FEffectiveAddr);
    k.C.beginInterruptShadow(TVMCentreProcessorUnit::ShadowSegment);
  } else
    store<W>(k.O.FEffectiveAddr, *k.O.FSegOperand);
}

template <typename T, bool ToAcc>
void X::opMovAccDirect(TVMExecContext& k) {
  if (ToAcc)
    store<T>(acc(k.R), load<T>(k.O.FEffectiveAddr));
  else
    store<T>(k.O.FEffectiveAddr, load<T>(acc(k.R)));
}

template <int Reg>
void X::opMovRegImm8(TVMExecContext& k) {
  *k.D.getRegPointer(false, Reg) = k.O.FImm8;
}

template <int Reg>
void X::opMovRegImm16(TVMExecContext& k) {
  store<W>(k.D.getRegPointer(true, Reg), k.O.FImm16);
}

template <typename T>
void X::opMovEImm(TVMExecContext& k) {
  store<T>(k.O.FEffectiveAddr, sizeof(T) == 1 ? T(k.O.FImm8) : T(k.O.FImm16));
}

// LEA: the operand's position in guest memory minus its segment base. A register operand
// has no address; it then yields whatever this difference gives, cut to 16 bits.
void X::opLea(TVMExecContext& k) {
  uintptr_t pos = reinterpret_cast<uintptr_t>(k.O.FEffectiveAddr) -
                  reinterpret_cast<uintptr_t>(k.Mem) -
                  static_cast<uintptr_t>(k.O.FEffectiveSeg) * 16;
  store<W>(k.O.FRegOperand, static_cast<uint16_t>(pos));
}

template <uint16_t TVMRegister::*Seg>
void X::opLoadFarPtr(TVMExecContext& k) {
  uint16_t offset = load<W>(k.O.FEffectiveAddr), segment = load<W>(k.O.FEffectiveAddr + 2);
  store<W>(k.O.FRegOperand, offset);
  k.R.*Seg = segment;
}

void X::opXlat(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.al = k.Mem[dataSegOf(k) * 16 + ((r.bx + r.al) & 0xFFFF)];
}

void X::opSahf(TVMExecContext& k) {
  k.C.setFlagsLowByte(k.R.ah);
}
void X::opLahf(TVMExecContext& k) {
  k.R.ah = static_cast<uint8_t>(k.C.getFlagsWord());
}

// ---- flag instructions ----

void X::opCmc(TVMExecContext& k) {
  k.C.setCF(1 - k.C.getCF());
}
void X::opClc(TVMExecContext& k) {
  k.C.setCF(0);
}
void X::opStc(TVMExecContext& k) {
  k.C.setCF(1);
}
void X::opCli(TVMExecContext& k) {
  k.C.setIF(0);
}
void X::opSti(TVMExecContext& k) {
  k.C.setIF(1);
  k.C.beginInterruptShadow(TVMCentreProcessorUnit::ShadowSTI);
}
void X::opCld(TVMExecContext& k) {
  k.C.setDF(0);
}
void X::opStd(TVMExecContext& k) {
  k.C.setDF(1);
}

// ---- port input and output ----

// The port is the immediate byte or DX. The board's port table routes each byte to the
// device that claimed its port; a word is ports p and p + 1. A port nobody claimed leaves
// its half of the register as it was and drops what is written to it.
template <typename T, bool ByDX>
void X::opIn(TVMExecContext& k) {
  TVMRegister& r = k.R;
  const uint16_t port = ByDX ? r.dx : k.O.FParam8;
  const TVMMainBoard* board = k.C.mainBoard();
  (void)board->readPort(port, r.al);
  if constexpr (sizeof(T) == 2) (void)board->readPort(static_cast<uint16_t>(port + 1), r.ah);
}

template <typename T, bool ByDX>
void X::opOut(TVMExecContext& k) {
  TVMRegister& r = k.R;
  const uint16_t port = ByDX ? r.dx : k.O.FParam8;
  const TVMMainBoard* board = k.C.mainBoard();
  board->writePort(port, r.al);
  if constexpr (sizeof(T) == 2) board->writePort(static_cast<uint16_t>(port + 1), r.ah);
}

// ---- string instructions ----

void X::stepSIDI(TVMExecContext& k, uint16_t size) {
  stepSI(k, size);
  stepDI(k, size);
}
void X::stepSI(TVMExecContext& k, uint16_t size) {
  TVMRegister& r = k.R;
  r.si = static_cast<uint16_t>(k.C.getDF() ? r.si - size : r.si + size);
}
void X::stepDI(TVMExecContext& k, uint16_t size) {
  TVMRegister& r = k.R;
  r.di = static_cast<uint16_t>(k.C.getDF() ? r.di - size : r.di + size);
}

// Kinds: 1 MOVSB 2 MOVSW 3 CMPSB 4 CMPSW 5 STOSB 6 STOSW 7 LODSB 8 LODSW 9 SCASB 10 SCASW,
// and the 80186's 11 INSB 12 INSW 13 OUTSB 14 OUTSW.
template <int Kind>
void X::stringBody(TVMExecContext& k) {
  using T = std::conditional_t<Kind % 2 == 0, W, B>;
  constexpr uint16_t size = sizeof(T);
  TVMRegister& r = k.R;
  auto source = [&] { return k.Mem + dataSegOf(k) * 16 + r.si; };
  uint8_t* dest = k.Mem + r.es * 16 + r.di;
  if constexpr (Kind >= 11) {
    // Through the board's port table, a byte at a time as IN and OUT go. A port nobody
    // claimed reads as FFh, what a PC's data bus floats to.
    const TVMMainBoard* board = k.C.mainBoard();
    if constexpr (Kind <= 12) {
      uint8_t bytes[2] = {0xFF, 0xFF};
      for (uint16_t i = 0; i < size; ++i)
        (void)board->readPort(static_cast<uint16_t>(r.dx + i), bytes[i]);
      store<T>(dest, load<T>(bytes));
      stepDI(k, size);
    } else {
      const uint8_t* from = source();
      for (uint16_t i = 0; i < size; ++i)
        board->writePort(static_cast<uint16_t>(r.dx + i), from[i]);
      stepSI(k, size);
    }
  } else if constexpr (Kind <= 2) {
    store<T>(dest, load<T>(source()));
    stepSIDI(k, size);
  } else if constexpr (Kind <= 4) {
    alu<aluCmp, T>(k, source(), load<T>(dest));
    stepSIDI(k, size);
  } else if constexpr (Kind <= 6) {
    store<T>(dest, load<T>(acc(r)));
    stepDI(k, size);
  } else if constexpr (Kind <= 8) {
    store<T>(acc(r), load<T>(source()));
    stepSI(k, size);
  } else {
    alu<aluCmp, T>(k, acc(r), load<T>(dest));
    stepDI(k, size);
  }
}

template <int Kind>
void X::repeatWhileCX(TVMExecContext& k) {
  TVMRegister& r = k.R;
  while (r.cx != 0) {
    stringBody<Kind>(k);
    r.cx = static_cast<uint16_t>(r.cx - 1);
  }
}

template <int Kind>
void X::repeatWhileEqual(TVMExecContext& k) {
  TVMRegister& r = k.R;
  while (r.cx != 0) {
    stringBody<Kind>(k);
    r.cx = static_cast<uint16_t>(r.cx - 1);
    if (!k.C.getZF()) break;
  }
}

template <int Kind>
void X::repeatWhileNotEqual(TVMExecContext& k) {
  TVMRegister& r = k.R;
  while (r.cx != 0) {
    stringBody<Kind>(k);
    r.cx = static_cast<uint16_t>(r.cx - 1);
    if (k.C.getZF()) break;
  }
}

template <int Kind>
void X::runRepeat(TVMExecContext& k) {
  constexpr bool compares = Kind == 3 || Kind == 4 || Kind == 9 || Kind == 10;
  if (!compares)
    repeatWhileCX<Kind>(k);
  else if (k.RepPrefix == 0xF3)
    repeatWhileEqual<Kind>(k);
  else
    repeatWhileNotEqual<Kind>(k);
}

// Whole repetitions done at once where the result equals element-by-element execution:
// upward STOS and MOVS that stay inside their segments (MOVS only when the destination
// does not run into source bytes still to be read), and CMPS/SCAS, which compare without
// recording and then record the flags of the last comparison only. Returns false when
// the plain loop must run.
template <int Kind>
bool X::repeatFast(TVMExecContext& k) {
  using T = std::conditional_t<Kind % 2 == 0, W, B>;
  constexpr uint32_t size = sizeof(T);
  TVMRegister& r = k.R;
  uint32_t cx = r.cx;
  if (cx == 0) return true;
  if constexpr (Kind == 5 || Kind == 6 || Kind == 1 || Kind == 2) {
    uint32_t bytes = cx * size;
    if (k.C.getDF() || r.di + bytes > 0x10000) return false;
    uint8_t* dest = k.Mem + r.es * 16 + r.di;
    if constexpr (Kind >= 5) {
      if constexpr (size == 1)
        std::memset(dest, r.al, bytes);
      else
        for (uint32_t i = 0; i < bytes; i += 2) store<W>(dest + i, r.ax);
    } else {
      if (r.si + bytes > 0x10000) return false;
      const uint8_t* source = k.Mem + dataSegOf(k) * 16 + r.si;
      if (dest > source && dest < source + bytes) return false;  // the copy would feed itself
      std::memmove(dest, source, bytes);
      r.si = static_cast<uint16_t>(r.si + bytes);
    }
    r.di = static_cast<uint16_t>(r.di + bytes);
    r.cx = 0;
    return true;
  } else if constexpr (Kind == 3 || Kind == 4 || Kind == 9 || Kind == 10) {
    constexpr bool scas = Kind >= 9;
    uint16_t delta = static_cast<uint16_t>(k.C.getDF() ? -size : size);
    bool whileEqual = k.RepPrefix == 0xF3;
    uint32_t srcBase = scas ? 0 : dataSegOf(k) * 16u, dstBase = r.es * 16u;
    uint16_t si = r.si, di = r.di;
    T a, b;
    do {
      a = scas ? load<T>(acc(r)) : load<T>(k.Mem + srcBase + si);
      b = load<T>(k.Mem + dstBase + di);
      if (!scas) si = static_cast<uint16_t>(si + delta);
      di = static_cast<uint16_t>(di + delta);
      --cx;
    } while (cx != 0 && (a == b) == whileEqual);
    r.si = si, r.di = di, r.cx = static_cast<uint16_t>(cx);
    alu<aluCmp, T>(k, reinterpret_cast<uint8_t*>(&a), b);
    return true;
  } else {
    return false;
  }
}

template <int Kind>
void X::opString(TVMExecContext& k) {
  if (k.RepPrefix == 0) {
    stringBody<Kind>(k);
    return;
  }
  setRepeat(Kind, &X::stringBody<Kind>);
  if (!repeatFast<Kind>(k)) runRepeat<Kind>(k);
}

// ---- groups ----

template <typename T, bool ByCL, bool ByImm>
void X::opShiftGroup(TVMExecContext& k) {
  TVMCentreProcessorUnit& c = k.C;
  auto op = static_cast<TVMShiftOp>(k.O.FGroupOp);
  // The 80186 takes reg field 6 as SHL (SAL); the 8086 here leaves it unhandled.
  if (op == shUnhandled && c.model() == TVMCpuModel::I80186) op = shSHL;
  if (op == shUnhandled) {
    reportUnhandled(sizeof(T) == 1 ? (ByCL ? "method_ShiftGroup2_Eb_CL UnHandle the nnn bits"
                                           : "method_ShiftGroup2_Eb_1 UnHandle the nnn bits")
                                   : (ByCL ? "method_ShiftGroup2_Ev_CL UnHandle the nnn bits"
                                           : "method_ShiftGroup2_Ev_1 UnHandle the nnn bits"));
    return;
  }
  uint8_t* e = k.O.FEffectiveAddr;
  T x = load<T>(e);
  bool shift = op >= shSHL;
  if constexpr (!ByCL && !ByImm) {
    TVMShiftResult<T> s = shiftOne<T>(op, x, op >= shRCL && op <= shRCR ? c.getCF() : 0);
    store<T>(e, s.Value);
    if (!k.Flags) return;
    c.setCF(s.CF);
    c.setOF(s.OF);
    if (shift) sizeof(T) == 1 ? c.setSZPByByte(s.Value) : c.setSZPByWord(s.Value);
  } else {
    // Every count step is one single-bit step; AF never changes, nor OF on the 8086. The
    // 80186 takes the count's low five bits.
    uint32_t n = ByImm ? k.O.FImm8 : k.R.cl;
    if (c.model() == TVMCpuModel::I80186) n &= 0x1F;
    if (n == 0) return;
    uint8_t cf = c.getCF(), of = 0;
    for (uint32_t i = 0; i < n; ++i) {
      TVMShiftResult<T> s = shiftOne<T>(op, x, cf);
      x = s.Value;
      cf = s.CF;
      of = s.OF;
    }
    store<T>(e, x);
    c.setCF(cf);
    // The 80186 sets OF as the last single-bit step does.
    if (c.model() == TVMCpuModel::I80186) c.setOF(of);
    if (shift) sizeof(T) == 1 ? c.setSZPByByte(x) : c.setSZPByWord(x);
  }
}

template <typename T>
void X::opUnaryGroup(TVMExecContext& k) {
  TVMCentreProcessorUnit& c = k.C;
  TVMRegister& r = k.R;
  uint8_t* e = k.O.FEffectiveAddr;
  constexpr bool isByte = sizeof(T) == 1;
  T x = load<T>(e);
  switch (k.O.FGroupOp) {
    case 0: {  // TEST
      T tmp = x;
      alu<aluAnd, T>(k, reinterpret_cast<uint8_t*>(&tmp), isByte ? T(k.O.FImm8) : T(k.O.FImm16));
      break;
    }
    case 1:
      reportUnhandled(isByte ? "method_UnaryGroup_Eb UnHandle the nnn bits"
                             : "method_UnaryGroup_Ev UnHandle the nnn bits");
      break;
    case 2: store<T>(e, static_cast<T>(~x)); break;  // NOT
    case 3: {                                        // NEG
      T tmp = 0;
      alu<aluSub, T>(k, reinterpret_cast<uint8_t*>(&tmp), x);
      store<T>(e, tmp);
      break;
    }
    case 4:
    case 5: {  // MUL, IMUL
      T a = isByte ? T(r.al) : T(r.ax);
      TVMMulResult<T> m = k.O.FGroupOp == 4 ? mulUnsigned<T>(a, x) : mulSigned<T>(a, x);
      if constexpr (isByte) {
        r.al = m.Low, r.ah = m.High;
      } else {
        r.ax = m.Low, r.dx = m.High;
      }
      c.setCF(m.Overflow), c.setOF(m.Overflow);
      break;
    }
    default: {  // DIV, IDIV
      if (x == 0) {
        enterINT(k, 0);
        break;
      }
      uint32_t dividend = isByte ? r.ax : (uint32_t(r.dx) << 16) | r.ax;
      TVMDivResult<T> q =
          k.O.FGroupOp == 6 ? divUnsigned<T>(dividend, x) : divSigned<T>(dividend, x);
      if constexpr (isByte) {
        r.al = q.Quotient, r.ah = q.Remainder;
      } else {
        r.ax = q.Quotient, r.dx = q.Remainder;
      }
      break;
    }
  }
}

void X::opIncDecGroup4(TVMExecContext& k) {
  if (k.O.FGroupOp > 1) {
    reportUnhandled("method_INC_Group4 UnHandle the nnn bits");
    return;
  }
  incDec<B>(k, k.O.FEffectiveAddr, k.O.FGroupOp == 1);
}

void X::opGroup5(TVMExecContext& k) {
  TVMRegister& r = k.R;
  uint8_t* e = k.O.FEffectiveAddr;
  switch (k.O.FGroupOp) {
    case 0: incDec<W>(k, e, false); break;
    case 1: incDec<W>(k, e, true); break;
    case 2:  // CALL Ev: the operand is read after the push
      pushWord(k, r.ip);
      r.ip = load<W>(e);
      break;
    case 3:  // CALL Mp: the far pointer is read after both pushes
      pushWord(k, r.cs);
      pushWord(k, r.ip);
      r.ip = load<W>(e);
      r.cs = load<W>(e + 2);
      break;
    case 4: r.ip = load<W>(e); break;
    case 5: {
      uint16_t ip = load<W>(e), cs = load<W>(e + 2);
      r.ip = ip;
      r.cs = cs;
      break;
    }
    case 6: pushWord(k, load<W>(e)); break;
    default: reportUnhandled("method_INC_Group5 UnHandle the nnn bits"); break;
  }
}

// ---- the 80186's instructions ----

void X::opPusha(TVMExecContext& k) {
  TVMRegister& r = k.R;
  const uint16_t sp = r.sp;  // as it was before the first push
  for (uint16_t v : {r.ax, r.cx, r.dx, r.bx, sp, r.bp, r.si, r.di}) pushWord(k, v);
}

void X::opPopa(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.di = popWord(k);
  r.si = popWord(k);
  r.bp = popWord(k);
  (void)popWord(k);  // SP's slot is skipped
  r.bx = popWord(k);
  r.dx = popWord(k);
  r.cx = popWord(k);
  r.ax = popWord(k);
}

void X::opBound(TVMExecContext& k) {
  TVMRegister& r = k.R;
  const uint8_t* e = k.O.FEffectiveAddr;
  const auto* regs = reinterpret_cast<const uint8_t*>(&r);
  // A register operand has no bounds to compare with: undefined.
  if (e >= regs && e < regs + sizeof r) return opInvalid(k);
  const auto value = static_cast<int16_t>(load<W>(k.O.FRegOperand));
  const auto lower = static_cast<int16_t>(load<W>(e));
  const auto upper = static_cast<int16_t>(load<W>(e + 2));
  if (value >= lower && value <= upper) return;
  r.ip = k.C.FInsStartIP;  // the handler returns to the BOUND
  enterINT(k, 5);
}

template <bool Byte>
void X::opPushImm(TVMExecContext& k) {
  pushWord(k, Byte ? static_cast<uint16_t>(static_cast<int8_t>(k.O.FParam8)) : k.O.FParam16);
}

void X::opImulImm(TVMExecContext& k) {
  TVMMulResult<W> m = mulSigned<W>(load<W>(k.O.FEffectiveAddr), k.O.FImm16);
  store<W>(k.O.FRegOperand, m.Low);
  k.C.setCF(m.Overflow), k.C.setOF(m.Overflow);
}

// ENTER size,level: BP pushed, then for a nested procedure the level - 1 frame pointers
// of the enclosing ones and the new frame's own; BP is the new frame, SP below its locals.
void X::opEnter(TVMExecContext& k) {
  TVMRegister& r = k.R;
  const uint16_t size = k.O.FParam16;
  const uint8_t level = k.O.FParam8 & 0x1F;
  pushWord(k, r.bp);
  const uint16_t frame = r.sp;
  if (level > 0) {
    for (uint8_t i = 1; i < level; ++i) {
      r.bp = static_cast<uint16_t>(r.bp - 2);
      pushWord(k, load<W>(k.Mem + r.ss * 16 + r.bp));
    }
    pushWord(k, frame);
  }
  r.bp = frame;
  r.sp = static_cast<uint16_t>(r.sp - size);
}

void X::opLeave(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.sp = r.bp;
  r.bp = popWord(k);
}

void X::opInvalid(TVMExecContext& k) {
  k.R.ip = k.C.FInsStartIP;
  enterINT(k, 6);
}

// ---- the opcode table ----

namespace {

constexpr bool hasMemoryForm(TVMDeCodeForm form) {
  using F = TVMDeCodeForm;
  return form == F::ModRM || form == F::ModRMWord || form == F::ImmGroup || form == F::UnaryGroup ||
         form == F::Group || form == F::MovImmRM || form == F::SegMove || form == F::AccDirect ||
         form == F::ModRMImm || form == F::ShiftImm;
}

// A slot: the opcode's decode form (known at compile time) fused with its handler.
// Flattened, so decode, handler and ALU primitive compile into one straight function
// whose operands stay in registers. The processor keeps the effective address for the
// diagnostic trace.
template <uint8_t Op, void (X::*Handler)(TVMExecContext&)>
[[gnu::flatten]] void fusedEntry(X& x, uint8_t* ins) {
  TVMDeCodeBlock& d = *x.FVMDeCodeBlock;
  TVMOperands o;
  TVMExecContext k{x.FVMCPU->FVMRegister, d,           *x.FVMCPU, x.FVMMemory, o, true,
                   d.FRepPrefix,          d.FSegPrefix};
  constexpr TVMDeCodeForm form = deCodeFormOf(Op);
  d.deCodeForm<form>(Op, ins, k.R, o);
  if constexpr (hasMemoryForm(form)) k.C.FTraceOperand = o.FEffectiveAddr;
  (x.*Handler)(k);
}

// The string instructions and XLAT read their prefixes as they run; every other
// instruction's prefix was applied when its operand was decoded.
constexpr bool readsPrefixes(uint8_t op) {
  return (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF) || op == 0xD7 ||
         (op >= 0x6C && op <= 0x6F);
}

// Instructions that use IP as they run (jumps, calls, returns, interrupts, and the group
// fields that may enter interrupt 0 or jump): their slot moves IP past them first. Any
// other instruction in the middle of a block leaves IP behind, since the next one does
// not look at it; IP is set where the block stops.
constexpr bool usesIP(uint8_t op, int group) {
  return (op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) || (op >= 0xE8 && op <= 0xEB) ||
         op == 0x9A || op == 0xC2 || op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCC ||
         op == 0xCD || op == 0xCE || op == 0xCF || op == 0xF4 || op == 0x8E || op == 0x62 ||
         ((op == 0xF6 || op == 0xF7) && (group < 0 || group >= 6)) ||
         (op == 0xFF && (group < 0 || (group >= 2 && group <= 5)));
}

// On to the block's next slot. After an instruction that may make the loop look up (Look),
// back to the loop instead if the attention byte is set, with IP past the instruction when
// its slot left it behind (SetIP).
template <bool Look, bool SetIP>
[[gnu::always_inline]] inline void runNext(TVMCentreProcessorUnit& c, const TVMDecodedIns& d) {
  if constexpr (Look) {
    if (c.FAttention.load(std::memory_order_relaxed) != 0) [[unlikely]] {
      if constexpr (SetIP) c.FVMRegister.ip = d.NextIP;
      c.FLastRun = &d;
      return;
    }
  }
  const TVMDecodedIns& n = (&d)[1];
  return n.Fn(c, n);
}

// The slot after a block's last instruction: back to the loop, IP past that instruction
// unless it moved IP itself.
template <bool SetIP>
void stopEntry(TVMCentreProcessorUnit& c, const TVMDecodedIns& d) {
  const TVMDecodedIns& last = (&d)[-1];
  if constexpr (SetIP) c.FVMRegister.ip = last.NextIP;
  c.FLastRun = &last;
}

// After an instruction that may have stored into guest memory: the decoder looks whether
// that was decoded code, then the block goes on. Out of line, so that the slots need no
// stack frame of their own. SetIP for a slot that left IP behind.
template <bool SetIP>
[[gnu::noinline]] void afterStore(TVMCentreProcessorUnit& c, const TVMDecodedIns& d,
                                  const uint8_t* operand, uint32_t pushed) {
  TVMDeCodeBlock& dec = *c.deCodeBlock();
  const TVMRegister& r = c.FVMRegister;
  switch (d.Stores) {
    case StoresOperand: dec.noteStore(static_cast<uint32_t>(operand - c.FMemory), 2); break;
    case StoresStack: {
      // The `pushed` bytes from SS:SP as it is now up. Words pushed across the segment's
      // end lie at its start, and a word at offset FFFFh reaches the byte after its end.
      const uint32_t base = r.ss * 16u, sp = r.sp;
      dec.noteStore(base + sp, pushed);
      if (sp + pushed > 0x10000) dec.noteStore(base, sp + pushed - 0x10000);
      break;
    }
    case StoresString: {
      // One element just below or at ES:DI as it is now (DI moved up or down past it).
      const uint32_t base = r.es * 16u;
      dec.noteStore(base + static_cast<uint16_t>(r.di - 2), 2);
      dec.noteStore(base + r.di, 2);
      break;
    }
    default: dec.noteStoreAnywhere(); break;
  }
  // The store may have hit the running block's own code, which sets the attention byte.
  return runNext<true, SetIP>(c, d);
}

// A slot looks at the attention byte before the block goes on only after an instruction
// that may have set it: one that may make the loop look up (mayLookUp), and one that reads
// the flags' record, whose read fails with a request to stop when the record cannot give
// the flag. A request from another thread (a key, a stop, a debugger) waits for the end of
// the block. A store that hits decoded code looks as well, on its out-of-line path.
constexpr bool looksAfter(uint8_t op, int group) {
  const auto reg = static_cast<uint8_t>(group);
  return mayLookUp(op, reg) || flagUseOf(op, reg).Reads != 0;
}

// A decoded slot: the operands rebuilt from the decoded form (a memory operand's address
// from the registers as they are now), IP moved past the instruction, then the handler.
// After a store into guest memory, a block whose own code was changed is left: the loop
// looks up and finds the code decoded anew. Where the instruction may store is known from
// the slot alone: the group field or repeat prefix it was made for, and its operand kind.
template <uint8_t Op, void (X::*Handler)(TVMExecContext&), int Group = -1, bool Flags = true,
          bool Register = false, bool Look = looksAfter(Op, Group)>
[[gnu::flatten]] void cachedEntry(TVMCentreProcessorUnit& c, const TVMDecodedIns& d) {
  X& x = *c.executeBlock();
  TVMDeCodeBlock& dec = *c.deCodeBlock();
  TVMOperands o;
  TVMExecContext k{c.FVMRegister, dec, c, c.FMemory, o, Flags};
  constexpr TVMDeCodeForm form = deCodeFormOf(Op);
  if constexpr (hasMemoryForm(form)) {
    if constexpr (Register) {
      o.FEffectiveAddr = d.RMRegister;
    } else {
      const uint32_t seg = *d.Seg;
      o.FEffectiveSeg = static_cast<int32_t>(seg);
      o.FEffectiveAddr = k.Mem + seg * 16 + static_cast<uint16_t>(*d.Base + *d.Index + d.Disp);
    }
    c.FTraceOperand = o.FEffectiveAddr;  // for the diagnostic trace
    o.FRegOperand = d.RegOperand;
    o.FSegOperand = reinterpret_cast<uint16_t*>(d.RegOperand);
    // A group slot knows its operation: the handler's switch folds away.
    o.FGroupOp = Group >= 0 ? static_cast<uint8_t>(Group) : d.GroupOp;
  }
  o.FImm8 = o.FParam8 = d.Imm8;
  o.FImm16 = o.FParam16 = d.Imm16;
  o.FParamSeg = d.ParamSeg;
  constexpr bool setsIP = usesIP(Op, Group);
  if constexpr (setsIP) k.R.ip = d.NextIP;
  // A device service that must wait runs its INT again from its first byte.
  // So does BOUND's interrupt 5 return to the BOUND.
  if constexpr (Op == 0xCD || Op == 0x62) k.C.FInsStartIP = d.IP;
  // A string instruction's slot knows its repeat prefix (Group 0: none, 1: F2, 2: F3).
  if constexpr (readsPrefixes(Op)) {
    k.RepPrefix = Group == 1 ? 0xF2 : Group == 2 ? 0xF3 : 0;
    k.SegPrefix = d.SegPrefix;
  }
  constexpr TVMStoreKind stores =
      storeKindOf(Op, static_cast<uint8_t>(Group), !Register && hasMemoryForm(form),
                  readsPrefixes(Op) ? (Group == 1   ? 0xF2
                                       : Group == 2 ? 0xF3
                                                    : 0)
                                    : 0);
  [[maybe_unused]] const uint16_t spBefore = k.R.sp;
  (x.*Handler)(k);
  // The common stores are looked at here; the rest, and a store that may have hit decoded
  // code, out of line.
  if constexpr (stores == StoresOperand) {
    if (c.mayHoldCode(static_cast<uint32_t>(o.FEffectiveAddr - k.Mem), 2)) [[unlikely]]
      return afterStore<!setsIP>(c, d, o.FEffectiveAddr, 0);
  } else if constexpr (stores == StoresString) {
    const uint32_t base = k.R.es * 16u;
    if (c.mayHoldCode(base + static_cast<uint16_t>(k.R.di - 2), 2) ||
        c.mayHoldCode(base + k.R.di, 2)) [[unlikely]]
      return afterStore<!setsIP>(c, d, o.FEffectiveAddr, 0);
  } else if constexpr (stores == StoresStack) {
    // What was pushed lies from SS:SP as it is now up to SS:SP as it was: nothing for a
    // divide that went well.
    const uint32_t pushed = static_cast<uint16_t>(spBefore - k.R.sp), sp = k.R.sp;
    if (pushed != 0 && (sp + pushed > 0x10000 || c.mayHoldCode(k.R.ss * 16u + sp, pushed)))
        [[unlikely]]
      return afterStore<!setsIP>(c, d, o.FEffectiveAddr, pushed);
  } else if constexpr (stores == StoresAnywhere) {
    return afterStore<!setsIP>(c, d, o.FEffectiveAddr, 0);
  }
  // A conditional jump or LOOP that jumps leaves the block; otherwise the block goes on.
  if constexpr ((Op >= 0x70 && Op <= 0x7F) || (Op >= 0xE0 && Op <= 0xE3)) {
    if (k.R.ip != d.NextIP) {
      c.FLastRun = &d;
      return;
    }
  }
  return runNext<Look, !setsIP>(c, d);
}

// Prefixes are recorded and stepped over, then the instruction's own slot runs; they
// apply to that instruction only.
void prefixEntry(X& x, uint8_t* ins) {
  TVMDeCodeBlock& d = *x.FVMDeCodeBlock;
  uint8_t* op = d.skipPrefixes(ins);
  x.FOpCodeTable[*op](x, op);
  d.clearPrefixes();
}

void refusedEntry(X& x, uint8_t* ins) {
  x.FVMDeCodeBlock->reportRefused(*ins);
}

// The 80186's undefined opcodes: interrupt 6, returning to the instruction's first byte.
void invalidEntry(X& x, uint8_t*) {
  TVMExecContext k = x.context();
  x.opInvalid(k);
}

// The opcodes whose handlers can leave the flags alone (k.Flags): the ALU operations,
// TEST, INC and DEC, and the groups built on them (shifts by one).
constexpr bool canLeaveFlags(uint8_t op) {
  return (op < 0x40 && (op & 7) < 6) || (op >= 0x40 && op <= 0x4F) || (op >= 0x80 && op <= 0x85) ||
         op == 0xA8 || op == 0xA9 || op == 0xD0 || op == 0xD1 || op == 0xFE || op == 0xFF;
}

constexpr bool hasModRM(TVMDeCodeForm form) {
  return hasMemoryForm(form) && form != TVMDeCodeForm::AccDirect;
}

// The Group argument of a slot: the reg field for a group opcode, the repeat prefix for a
// string instruction (0 to 2), else -1.
constexpr int slotGroup(bool group, bool repeats, int index) {
  return group ? index : repeats && index < 3 ? index : -1;
}

// The decoded slots of one opcode for one choice of flags and operand kind, one per ModRM
// reg field (the same slot eight times for an opcode that is not a group).
template <uint8_t Op, void (X::*Handler)(TVMExecContext&), bool Flags, bool Register, int... Group>
void setSlots(X& x, std::integer_sequence<int, Group...>) {
  using F = TVMDeCodeForm;
  constexpr F form = deCodeFormOf(Op);
  constexpr bool group =
      form == F::ImmGroup || form == F::UnaryGroup || form == F::Group || form == F::ShiftImm;
  // A string instruction has a slot per repeat prefix instead (0: none, 1: F2, 2: F3).
  constexpr bool repeats = readsPrefixes(Op);
  ((x.FCachedSlots[!Flags][Register][Op][Group] =
        &cachedEntry<Op, Handler, slotGroup(group, repeats, Group), Flags, Register>),
   ...);
}

// Binds the opcode's single-step slot and its decoded slots.
template <uint8_t Op, void (X::*Handler)(TVMExecContext&)>
void set(X& x) {
  using F = TVMDeCodeForm;
  constexpr F form = deCodeFormOf(Op);
  static_assert(form != F::Refused && form != F::Invalid && form != F::Prefix);
  constexpr auto groups = std::make_integer_sequence<int, 8>{};
  x.FOpCodeTable[Op] = &fusedEntry<Op, Handler>;
  setSlots<Op, Handler, true, false>(x, groups);
  if constexpr (hasModRM(form)) setSlots<Op, Handler, true, true>(x, groups);
  if constexpr (canLeaveFlags(Op)) {
    setSlots<Op, Handler, false, false>(x, groups);
    if constexpr (hasModRM(form)) setSlots<Op, Handler, false, true>(x, groups);
  }
}

using R = TVMRegister;

// A jump after a compare reads its condition from the compare's own result, which never
// fails: it goes on without looking.
template <int Cond>
void setJccAfter(X& x) {
  constexpr uint8_t op = static_cast<uint8_t>(0x70 + Cond);
  x.FCachedJccAfter[Cond][0][0] =
      &cachedEntry<op, &X::opJccAfter<Cond, false, false>, -1, true, false, false>;
  x.FCachedJccAfter[Cond][0][1] =
      &cachedEntry<op, &X::opJccAfter<Cond, false, true>, -1, true, false, false>;
  x.FCachedJccAfter[Cond][1][0] =
      &cachedEntry<op, &X::opJccAfter<Cond, true, false>, -1, true, false, false>;
  x.FCachedJccAfter[Cond][1][1] =
      &cachedEntry<op, &X::opJccAfter<Cond, true, true>, -1, true, false, false>;
}

template <int... Cond>
void setJccsAfter(X& x, std::integer_sequence<int, Cond...>) {
  (setJccAfter<Cond>(x), ...);
}

}  // namespace

void TVMExecuteCodeBlock::fillOpCodeTable() {
  setJccsAfter(*this, std::make_integer_sequence<int, 16>{});
  FCachedStop[0] = &stopEntry<false>;
  FCachedStop[1] = &stopEntry<true>;
  X& t = *this;
  const bool is186 = FVMCPU->model() == TVMCpuModel::I80186;
  // Refused opcodes (on the 8086 0F 60-6F C0 C1 C8 C9 D6 F1) report themselves, the
  // 80186's undefined ones raise interrupt 6; prefixes (26 2E 36 3E F0 F2 F3) are recorded
  // and the instruction they precede runs. None is ever decoded into a block.
  const auto& forms = is186 ? DeCodeForms186 : DeCodeForms;
  for (int op = 0; op < 256; ++op) {
    if (forms[op] == TVMDeCodeForm::Refused) FOpCodeTable[op] = &refusedEntry;
    if (forms[op] == TVMDeCodeForm::Invalid) FOpCodeTable[op] = &invalidEntry;
    if (forms[op] == TVMDeCodeForm::Prefix) FOpCodeTable[op] = &prefixEntry;
    if (is186Opcode(static_cast<uint8_t>(op)) && !is186)
      std::memset(FCachedSlots[0][0][op], 0, sizeof FCachedSlots[0][0][op]),
          std::memset(FCachedSlots[0][1][op], 0, sizeof FCachedSlots[0][1][op]);
  }
  if (is186) {
    set<0x60, &X::opPusha>(t);                       // PUSHA
    set<0x61, &X::opPopa>(t);                        // POPA
    set<0x62, &X::opBound>(t);                       // BOUND Gv,Ma
    set<0x68, &X::opPushImm<false>>(t);              // PUSH  Iw
    set<0x69, &X::opImulImm>(t);                     // IMUL  Gv,Ev,Iw
    set<0x6A, &X::opPushImm<true>>(t);               // PUSH  Ib (sign-extended)
    set<0x6B, &X::opImulImm>(t);                     // IMUL  Gv,Ev,Ib (sign-extended)
    set<0x6C, &X::opString<11>>(t);                  // INSB
    set<0x6D, &X::opString<12>>(t);                  // INSW
    set<0x6E, &X::opString<13>>(t);                  // OUTSB
    set<0x6F, &X::opString<14>>(t);                  // OUTSW
    set<0xC0, &X::opShiftGroup<B, false, true>>(t);  // grp2  Eb,Ib
    set<0xC1, &X::opShiftGroup<W, false, true>>(t);  // grp2  Ev,Ib
    set<0xC8, &X::opEnter>(t);                       // ENTER Iw,Ib
    set<0xC9, &X::opLeave>(t);                       // LEAVE
  }

  // ADD, OR, ADC, SBB, AND, SUB, XOR, CMP: six forms each.
  set<0x00, &X::opAluEG<aluAdd, B, false>>(t);  // ADD   Eb,Gb
  set<0x01, &X::opAluEG<aluAdd, W, false>>(t);  // ADD   Ev,Gv
  set<0x02, &X::opAluEG<aluAdd, B, true>>(t);   // ADD   Gb,Eb
  set<0x03, &X::opAluEG<aluAdd, W, true>>(t);   // ADD   Gv,Ev
  set<0x04, &X::opAluAcc<aluAdd, B>>(t);        // ADD   AL,Ib
  set<0x05, &X::opAluAcc<aluAdd, W>>(t);        // ADD   AX,Iw
  set<0x08, &X::opAluEG<aluOr, B, false>>(t);   // OR    Eb,Gb
  set<0x09, &X::opAluEG<aluOr, W, false>>(t);   // OR    Ev,Gv
  set<0x0A, &X::opAluEG<aluOr, B, true>>(t);    // OR    Gb,Eb
  set<0x0B, &X::opAluEG<aluOr, W, true>>(t);    // OR    Gv,Ev
  set<0x0C, &X::opAluAcc<aluOr, B>>(t);         // OR    AL,Ib
  set<0x0D, &X::opAluAcc<aluOr, W>>(t);         // OR    AX,Iw
  set<0x10, &X::opAluEG<aluAdc, B, false>>(t);  // ADC   Eb,Gb
  set<0x11, &X::opAluEG<aluAdc, W, false>>(t);  // ADC   Ev,Gv
  set<0x12, &X::opAluEG<aluAdc, B, true>>(t);   // ADC   Gb,Eb
  set<0x13, &X::opAluEG<aluAdc, W, true>>(t);   // ADC   Gv,Ev
  set<0x14, &X::opAluAcc<aluAdc, B>>(t);        // ADC   AL,Ib
  set<0x15, &X::opAluAcc<aluAdc, W>>(t);        // ADC   AX,Iw
  set<0x18, &X::opAluEG<aluSbb, B, false>>(t);  // SBB   Eb,Gb
  set<0x19, &X::opAluEG<aluSbb, W, false>>(t);  // SBB   Ev,Gv
  set<0x1A, &X::opAluEG<aluSbb, B, true>>(t);   // SBB   Gb,Eb
  set<0x1B, &X::opAluEG<aluSbb, W, true>>(t);   // SBB   Gv,Ev
  set<0x1C, &X::opAluAcc<aluSbb, B>>(t);        // SBB   AL,Ib
  set<0x1D, &X::opAluAcc<aluSbb, W>>(t);        // SBB   AX,Iw
  set<0x20, &X::opAluEG<aluAnd, B, false>>(t);  // AND   Eb,Gb
  set<0x21, &X::opAluEG<aluAnd, W, false>>(t);  // AND   Ev,Gv
  set<0x22, &X::opAluEG<aluAnd, B, true>>(t);   // AND   Gb,Eb
  set<0x23, &X::opAluEG<aluAnd, W, true>>(t);   // AND   Gv,Ev
  set<0x24, &X::opAluAcc<aluAnd, B>>(t);        // AND   AL,Ib
  set<0x25, &X::opAluAcc<aluAnd, W>>(t);        // AND   AX,Iw
  set<0x28, &X::opAluEG<aluSub, B, false>>(t);  // SUB   Eb,Gb
  set<0x29, &X::opAluEG<aluSub, W, false>>(t);  // SUB   Ev,Gv
  set<0x2A, &X::opAluEG<aluSub, B, true>>(t);   // SUB   Gb,Eb
  set<0x2B, &X::opAluEG<aluSub, W, true>>(t);   // SUB   Gv,Ev
  set<0x2C, &X::opAluAcc<aluSub, B>>(t);        // SUB   AL,Ib
  set<0x2D, &X::opAluAcc<aluSub, W>>(t);        // SUB   AX,Iw
  set<0x30, &X::opAluEG<aluXor, B, false>>(t);  // XOR   Eb,Gb
  set<0x31, &X::opAluEG<aluXor, W, false>>(t);  // XOR   Ev,Gv
  set<0x32, &X::opAluEG<aluXor, B, true>>(t);   // XOR   Gb,Eb
  set<0x33, &X::opAluEG<aluXor, W, true>>(t);   // XOR   Gv,Ev
  set<0x34, &X::opAluAcc<aluXor, B>>(t);        // XOR   AL,Ib
  set<0x35, &X::opAluAcc<aluXor, W>>(t);        // XOR   AX,Iw
  set<0x38, &X::opAluEG<aluCmp, B, false>>(t);  // CMP   Eb,Gb
  set<0x39, &X::opAluEG<aluCmp, W, false>>(t);  // CMP   Ev,Gv
  set<0x3A, &X::opAluEG<aluCmp, B, true>>(t);   // CMP   Gb,Eb
  set<0x3B, &X::opAluEG<aluCmp, W, true>>(t);   // CMP   Gv,Ev
  set<0x3C, &X::opAluAcc<aluCmp, B>>(t);        // CMP   AL,Ib
  set<0x3D, &X::opAluAcc<aluCmp, W>>(t);        // CMP   AX,Iw

  // Immediate group and TEST.
  set<0x80, &X::opImmGroup<B>>(t);  // grp1  Eb,Ib
  set<0x81, &X::opImmGroup<W>>(t);  // grp1  Ev,Iv
  set<0x82, &X::opImmGroup<B>>(t);  // grp1  Eb,Ib (same as 80)
  set<0x83, &X::opImmGroup<W>>(t);  // grp1  Ev,Ib (sign-extended)
  set<0x84, &X::opTestEG<B>>(t);    // TEST  Eb,Gb
  set<0x85, &X::opTestEG<W>>(t);    // TEST  Ev,Gv
  set<0xA8, &X::opTestAcc<B>>(t);   // TEST  AL,Ib
  set<0xA9, &X::opTestAcc<W>>(t);   // TEST  AX,Iw

  // Decimal adjust and sign extension.
  set<0x27, &X::opDaa>(t);  // DAA
  set<0x2F, &X::opDas>(t);  // DAS
  set<0x37, &X::opAaa>(t);  // AAA
  set<0x3F, &X::opAas>(t);  // AAS
  set<0xD4, &X::opAam>(t);  // AAM   Ib (always 10)
  set<0xD5, &X::opAad>(t);  // AAD   Ib (always 10)
  set<0x98, &X::opCbw>(t);  // CBW
  set<0x99, &X::opCwd>(t);  // CWD

  // INC and DEC of a word register.
  set<0x40, &X::opIncDecReg<0, false>>(t);  // INC   AX
  set<0x41, &X::opIncDecReg<1, false>>(t);  // INC   CX
  set<0x42, &X::opIncDecReg<2, false>>(t);  // INC   DX
  set<0x43, &X::opIncDecReg<3, false>>(t);  // INC   BX
  set<0x44, &X::opIncDecReg<4, false>>(t);  // INC   SP
  set<0x45, &X::opIncDecReg<5, false>>(t);  // INC   BP
  set<0x46, &X::opIncDecReg<6, false>>(t);  // INC   SI
  set<0x47, &X::opIncDecReg<7, false>>(t);  // INC   DI
  set<0x48, &X::opIncDecReg<0, true>>(t);   // DEC   AX
  set<0x49, &X::opIncDecReg<1, true>>(t);   // DEC   CX
  set<0x4A, &X::opIncDecReg<2, true>>(t);   // DEC   DX
  set<0x4B, &X::opIncDecReg<3, true>>(t);   // DEC   BX
  set<0x4C, &X::opIncDecReg<4, true>>(t);   // DEC   SP
  set<0x4D, &X::opIncDecReg<5, true>>(t);   // DEC   BP
  set<0x4E, &X::opIncDecReg<6, true>>(t);   // DEC   SI
  set<0x4F, &X::opIncDecReg<7, true>>(t);   // DEC   DI

  // Stack.
  set<0x06, &X::opPushSeg<&R::es>>(t);  // PUSH  ES
  set<0x07, &X::opPopSeg<&R::es>>(t);   // POP   ES
  set<0x0E, &X::opPushSeg<&R::cs>>(t);  // PUSH  CS
  set<0x16, &X::opPushSeg<&R::ss>>(t);  // PUSH  SS
  set<0x17, &X::opPopSeg<&R::ss>>(t);   // POP   SS
  set<0x1E, &X::opPushSeg<&R::ds>>(t);  // PUSH  DS
  set<0x1F, &X::opPopSeg<&R::ds>>(t);   // POP   DS
  set<0x50, &X::opPushReg<0>>(t);       // PUSH  AX
  set<0x51, &X::opPushReg<1>>(t);       // PUSH  CX
  set<0x52, &X::opPushReg<2>>(t);       // PUSH  DX
  set<0x53, &X::opPushReg<3>>(t);       // PUSH  BX
  set<0x54, &X::opPushReg<4>>(t);       // PUSH  SP
  set<0x55, &X::opPushReg<5>>(t);       // PUSH  BP
  set<0x56, &X::opPushReg<6>>(t);       // PUSH  SI
  set<0x57, &X::opPushReg<7>>(t);       // PUSH  DI
  set<0x58, &X::opPopReg<0>>(t);        // POP   AX
  set<0x59, &X::opPopReg<1>>(t);        // POP   CX
  set<0x5A, &X::opPopReg<2>>(t);        // POP   DX
  set<0x5B, &X::opPopReg<3>>(t);        // POP   BX
  set<0x5C, &X::opPopReg<4>>(t);        // POP   SP
  set<0x5D, &X::opPopReg<5>>(t);        // POP   BP
  set<0x5E, &X::opPopReg<6>>(t);        // POP   SI
  set<0x5F, &X::opPopReg<7>>(t);        // POP   DI
  set<0x8F, &X::opPopEv>(t);            // POP   Ev
  set<0x9C, &X::opPushf>(t);            // PUSHF
  set<0x9D, &X::opPopf>(t);             // POPF

  // Conditional jumps.
  set<0x70, &X::opJcc<0x0>>(t);  // JO    Jb
  set<0x71, &X::opJcc<0x1>>(t);  // JNO   Jb
  set<0x72, &X::opJcc<0x2>>(t);  // JB    Jb
  set<0x73, &X::opJcc<0x3>>(t);  // JNB   Jb
  set<0x74, &X::opJcc<0x4>>(t);  // JZ    Jb
  set<0x75, &X::opJcc<0x5>>(t);  // JNZ   Jb
  set<0x76, &X::opJcc<0x6>>(t);  // JBE   Jb
  set<0x77, &X::opJcc<0x7>>(t);  // JA    Jb
  set<0x78, &X::opJcc<0x8>>(t);  // JS    Jb
  set<0x79, &X::opJcc<0x9>>(t);  // JNS   Jb
  set<0x7A, &X::opJcc<0xA>>(t);  // JP    Jb
  set<0x7B, &X::opJcc<0xB>>(t);  // JNP   Jb
  set<0x7C, &X::opJcc<0xC>>(t);  // JL    Jb
  set<0x7D, &X::opJcc<0xD>>(t);  // JGE   Jb
  set<0x7E, &X::opJcc<0xE>>(t);  // JLE   Jb
  set<0x7F, &X::opJcc<0xF>>(t);  // JG    Jb

  // Loops, jumps, calls, returns, interrupts.
  set<0xE0, &X::opLoop<0>>(t);     // LOOPNZ Jb
  set<0xE1, &X::opLoop<1>>(t);     // LOOPZ Jb
  set<0xE2, &X::opLoop<2>>(t);     // LOOP  Jb
  set<0xE3, &X::opLoop<3>>(t);     // JCXZ  Jb
  set<0xE8, &X::opCallNear>(t);    // CALL  Jv
  set<0xE9, &X::opJmpNear>(t);     // JMP   Jv
  set<0xEA, &X::opJmpFar>(t);      // JMP   Ap
  set<0xEB, &X::opJmpShort>(t);    // JMP   Jb
  set<0x9A, &X::opCallFar>(t);     // CALL  Ap
  set<0xC2, &X::opRetNearImm>(t);  // RET   Iw
  set<0xC3, &X::opRetNear>(t);     // RET
  set<0xCA, &X::opRetFarImm>(t);   // RETF  Iw
  set<0xCB, &X::opRetFar>(t);      // RETF
  set<0xCD, &X::opInt>(t);         // INT   Ib
  set<0xCC, &X::opInt3>(t);        // INT   3
  set<0xCE, &X::opInto>(t);        // INTO
  set<0xCF, &X::opIret>(t);        // IRET

  // Data movement.
  set<0x86, &X::opXchgEG<B>>(t);               // XCHG  Eb,Gb
  set<0x87, &X::opXchgEG<W>>(t);               // XCHG  Ev,Gv
  set<0x88, &X::opMovEG<B, false>>(t);         // MOV   Eb,Gb
  set<0x89, &X::opMovEG<W, false>>(t);         // MOV   Ev,Gv
  set<0x8A, &X::opMovEG<B, true>>(t);          // MOV   Gb,Eb
  set<0x8B, &X::opMovEG<W, true>>(t);          // MOV   Gv,Ev
  set<0x8C, &X::opMovSeg<false>>(t);           // MOV   Ew,Sw
  set<0x8D, &X::opLea>(t);                     // LEA   Gv,M
  set<0x8E, &X::opMovSeg<true>>(t);            // MOV   Sw,Ew
  set<0x91, &X::opXchgAcc<1>>(t);              // XCHG  AX,CX
  set<0x92, &X::opXchgAcc<2>>(t);              // XCHG  AX,DX
  set<0x93, &X::opXchgAcc<3>>(t);              // XCHG  AX,BX
  set<0x94, &X::opXchgAcc<4>>(t);              // XCHG  AX,SP
  set<0x95, &X::opXchgAcc<5>>(t);              // XCHG  AX,BP
  set<0x96, &X::opXchgAcc<6>>(t);              // XCHG  AX,SI
  set<0x97, &X::opXchgAcc<7>>(t);              // XCHG  AX,DI
  set<0xA0, &X::opMovAccDirect<B, true>>(t);   // MOV   AL,Ob
  set<0xA1, &X::opMovAccDirect<W, true>>(t);   // MOV   AX,Ov
  set<0xA2, &X::opMovAccDirect<B, false>>(t);  // MOV   Ob,AL
  set<0xA3, &X::opMovAccDirect<W, false>>(t);  // MOV   Ov,AX
  set<0xB0, &X::opMovRegImm8<0>>(t);           // MOV   AL,Ib
  set<0xB1, &X::opMovRegImm8<1>>(t);           // MOV   CL,Ib
  set<0xB2, &X::opMovRegImm8<2>>(t);           // MOV   DL,Ib
  set<0xB3, &X::opMovRegImm8<3>>(t);           // MOV   BL,Ib
  set<0xB4, &X::opMovRegImm8<4>>(t);           // MOV   AH,Ib
  set<0xB5, &X::opMovRegImm8<5>>(t);           // MOV   CH,Ib
  set<0xB6, &X::opMovRegImm8<6>>(t);           // MOV   DH,Ib
  set<0xB7, &X::opMovRegImm8<7>>(t);           // MOV   BH,Ib
  set<0xB8, &X::opMovRegImm16<0>>(t);          // MOV   AX,Iv
  set<0xB9, &X::opMovRegImm16<1>>(t);          // MOV   CX,Iv
  set<0xBA, &X::opMovRegImm16<2>>(t);          // MOV   DX,Iv
  set<0xBB, &X::opMovRegImm16<3>>(t);          // MOV   BX,Iv
  set<0xBC, &X::opMovRegImm16<4>>(t);          // MOV   SP,Iv
  set<0xBD, &X::opMovRegImm16<5>>(t);          // MOV   BP,Iv
  set<0xBE, &X::opMovRegImm16<6>>(t);          // MOV   SI,Iv
  set<0xBF, &X::opMovRegImm16<7>>(t);          // MOV   DI,Iv
  set<0xC4, &X::opLoadFarPtr<&R::es>>(t);      // LES   Gv,Mp
  set<0xC5, &X::opLoadFarPtr<&R::ds>>(t);      // LDS   Gv,Mp
  set<0xC6, &X::opMovEImm<B>>(t);              // MOV   Eb,Ib
  set<0xC7, &X::opMovEImm<W>>(t);              // MOV   Ev,Iv
  set<0xD7, &X::opXlat>(t);                    // XLAT
  set<0x9E, &X::opSahf>(t);                    // SAHF
  set<0x9F, &X::opLahf>(t);                    // LAHF

  // String instructions (with REP/REPE/REPNE: the whole repetition in one call).
  set<0xA4, &X::opString<1>>(t);   // MOVSB
  set<0xA5, &X::opString<2>>(t);   // MOVSW
  set<0xA6, &X::opString<3>>(t);   // CMPSB
  set<0xA7, &X::opString<4>>(t);   // CMPSW
  set<0xAA, &X::opString<5>>(t);   // STOSB
  set<0xAB, &X::opString<6>>(t);   // STOSW
  set<0xAC, &X::opString<7>>(t);   // LODSB
  set<0xAD, &X::opString<8>>(t);   // LODSW
  set<0xAE, &X::opString<9>>(t);   // SCASB
  set<0xAF, &X::opString<10>>(t);  // SCASW

  // Groups selected by the ModRM reg field.
  set<0xD0, &X::opShiftGroup<B, false>>(t);  // grp2  Eb,1
  set<0xD1, &X::opShiftGroup<W, false>>(t);  // grp2  Ev,1
  set<0xD2, &X::opShiftGroup<B, true>>(t);   // grp2  Eb,CL
  set<0xD3, &X::opShiftGroup<W, true>>(t);   // grp2  Ev,CL
  set<0xF6, &X::opUnaryGroup<B>>(t);         // grp3  Eb
  set<0xF7, &X::opUnaryGroup<W>>(t);         // grp3  Ev
  set<0xFE, &X::opIncDecGroup4>(t);          // grp4  Eb
  set<0xFF, &X::opGroup5>(t);                // grp5  Ev

  // Ports, through the board's port table.
  set<0xE4, &X::opIn<B, false>>(t);   // IN    AL,Ib
  set<0xE5, &X::opIn<W, false>>(t);   // IN    AX,Ib
  set<0xE6, &X::opOut<B, false>>(t);  // OUT   Ib,AL
  set<0xE7, &X::opOut<W, false>>(t);  // OUT   Ib,AX
  set<0xEC, &X::opIn<B, true>>(t);    // IN    AL,DX
  set<0xED, &X::opIn<W, true>>(t);    // IN    AX,DX
  set<0xEE, &X::opOut<B, true>>(t);   // OUT   DX,AL
  set<0xEF, &X::opOut<W, true>>(t);   // OUT   DX,AX

  // Flags.
  set<0xF5, &X::opCmc>(t);  // CMC
  set<0xF8, &X::opClc>(t);  // CLC
  set<0xF9, &X::opStc>(t);  // STC
  set<0xFA, &X::opCli>(t);  // CLI
  set<0xFB, &X::opSti>(t);  // STI
  set<0xFC, &X::opCld>(t);  // CLD
  set<0xFD, &X::opStd>(t);  // STD
  set<0xF4, &X::opHlt>(t);  // HLT

  // Do nothing: the bytes are consumed and nothing changes.
  set<0x90, &X::opNop>(t);  // NOP
  set<0x9B, &X::opNop>(t);  // WAIT
  set<0xD8, &X::opNop>(t);  // ESC   0 (opcode and ModRM byte only)
  set<0xD9, &X::opNop>(t);  // ESC   1
  set<0xDA, &X::opNop>(t);  // ESC   2
  set<0xDB, &X::opNop>(t);  // ESC   3
  set<0xDC, &X::opNop>(t);  // ESC   4
  set<0xDD, &X::opNop>(t);  // ESC   5
  set<0xDE, &X::opNop>(t);  // ESC   6
  set<0xDF, &X::opNop>(t);  // ESC   7
}

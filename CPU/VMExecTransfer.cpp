// Data transfer: MOV in all its forms, XCHG, LEA, LDS/LES, XLAT, LAHF/SAHF, the stack
// (PUSH and POP of registers, segments and memory, PUSHF/POPF) and the 80186's PUSHA,
// POPA and PUSH immediate.
#include "CPU/VMExecuteSlots.h"

using namespace vmexec;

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
  // LEA with a register operand has no address to load: the destination is left as it was,
  // the same whichever engine runs it (the chip's result depends on its last operand).
  const auto e = reinterpret_cast<uintptr_t>(k.O.FEffectiveAddr);
  const auto mem = reinterpret_cast<uintptr_t>(k.Mem);
  if (e < mem || e >= mem + GuestMemorySize + GuestMemorySpare) return;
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

template <bool Byte>
void X::opPushImm(TVMExecContext& k) {
  pushWord(k, Byte ? static_cast<uint16_t>(static_cast<int8_t>(k.O.FParam8)) : k.O.FParam16);
}

void TVMExecuteCodeBlock::bindTransfer(bool is186) {
  X& t = *this;
  set<0x06, &X::opPushSeg<&R::es>>(t);         // PUSH  ES
  set<0x07, &X::opPopSeg<&R::es>>(t);          // POP   ES
  set<0x0E, &X::opPushSeg<&R::cs>>(t);         // PUSH  CS
  set<0x16, &X::opPushSeg<&R::ss>>(t);         // PUSH  SS
  set<0x17, &X::opPopSeg<&R::ss>>(t);          // POP   SS
  set<0x1E, &X::opPushSeg<&R::ds>>(t);         // PUSH  DS
  set<0x1F, &X::opPopSeg<&R::ds>>(t);          // POP   DS
  set<0x50, &X::opPushReg<0>>(t);              // PUSH  AX
  set<0x51, &X::opPushReg<1>>(t);              // PUSH  CX
  set<0x52, &X::opPushReg<2>>(t);              // PUSH  DX
  set<0x53, &X::opPushReg<3>>(t);              // PUSH  BX
  set<0x54, &X::opPushReg<4>>(t);              // PUSH  SP
  set<0x55, &X::opPushReg<5>>(t);              // PUSH  BP
  set<0x56, &X::opPushReg<6>>(t);              // PUSH  SI
  set<0x57, &X::opPushReg<7>>(t);              // PUSH  DI
  set<0x58, &X::opPopReg<0>>(t);               // POP   AX
  set<0x59, &X::opPopReg<1>>(t);               // POP   CX
  set<0x5A, &X::opPopReg<2>>(t);               // POP   DX
  set<0x5B, &X::opPopReg<3>>(t);               // POP   BX
  set<0x5C, &X::opPopReg<4>>(t);               // POP   SP
  set<0x5D, &X::opPopReg<5>>(t);               // POP   BP
  set<0x5E, &X::opPopReg<6>>(t);               // POP   SI
  set<0x5F, &X::opPopReg<7>>(t);               // POP   DI
  set<0x8F, &X::opPopEv>(t);                   // POP   Ev
  set<0x9C, &X::opPushf>(t);                   // PUSHF
  set<0x9D, &X::opPopf>(t);                    // POPF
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
  if (!is186) return;
  set<0x60, &X::opPusha>(t);           // PUSHA
  set<0x61, &X::opPopa>(t);            // POPA
  set<0x68, &X::opPushImm<false>>(t);  // PUSH  Iw
  set<0x6A, &X::opPushImm<true>>(t);   // PUSH  Ib (sign-extended)
}

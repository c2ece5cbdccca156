// Arithmetic and logic: ADD, OR, ADC, SBB, AND, SUB, XOR and CMP in their six forms, the
// immediate group (80-83), TEST, INC and DEC of a register, and the 80186's IMUL by an
// immediate.
#include "CPU/VMExecuteSlots.h"

using namespace vmexec;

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

void X::opImulImm(TVMExecContext& k) {
  TVMMulResult<W> m = mulSigned<W>(load<W>(k.O.FEffectiveAddr), k.O.FImm16);
  store<W>(k.O.FRegOperand, m.Low);
  k.C.setCF(m.Overflow), k.C.setOF(m.Overflow);
}

void TVMExecuteCodeBlock::bindArithmetic(bool is186) {
  X& t = *this;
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
  set<0x80, &X::opImmGroup<B>>(t);              // grp1  Eb,Ib
  set<0x81, &X::opImmGroup<W>>(t);              // grp1  Ev,Iv
  set<0x82, &X::opImmGroup<B>>(t);              // grp1  Eb,Ib (same as 80)
  set<0x83, &X::opImmGroup<W>>(t);              // grp1  Ev,Ib (sign-extended)
  set<0x84, &X::opTestEG<B>>(t);                // TEST  Eb,Gb
  set<0x85, &X::opTestEG<W>>(t);                // TEST  Ev,Gv
  set<0xA8, &X::opTestAcc<B>>(t);               // TEST  AL,Ib
  set<0xA9, &X::opTestAcc<W>>(t);               // TEST  AX,Iw
  set<0x40, &X::opIncDecReg<0, false>>(t);      // INC   AX
  set<0x41, &X::opIncDecReg<1, false>>(t);      // INC   CX
  set<0x42, &X::opIncDecReg<2, false>>(t);      // INC   DX
  set<0x43, &X::opIncDecReg<3, false>>(t);      // INC   BX
  set<0x44, &X::opIncDecReg<4, false>>(t);      // INC   SP
  set<0x45, &X::opIncDecReg<5, false>>(t);      // INC   BP
  set<0x46, &X::opIncDecReg<6, false>>(t);      // INC   SI
  set<0x47, &X::opIncDecReg<7, false>>(t);      // INC   DI
  set<0x48, &X::opIncDecReg<0, true>>(t);       // DEC   AX
  set<0x49, &X::opIncDecReg<1, true>>(t);       // DEC   CX
  set<0x4A, &X::opIncDecReg<2, true>>(t);       // DEC   DX
  set<0x4B, &X::opIncDecReg<3, true>>(t);       // DEC   BX
  set<0x4C, &X::opIncDecReg<4, true>>(t);       // DEC   SP
  set<0x4D, &X::opIncDecReg<5, true>>(t);       // DEC   BP
  set<0x4E, &X::opIncDecReg<6, true>>(t);       // DEC   SI
  set<0x4F, &X::opIncDecReg<7, true>>(t);       // DEC   DI
  if (!is186) return;
  set<0x69, &X::opImulImm>(t);  // IMUL  Gv,Ev,Iw
  set<0x6B, &X::opImulImm>(t);  // IMUL  Gv,Ev,Ib (sign-extended)
}

// The groups chosen by the ModRM reg field: shifts and rotates (by 1, by CL, on the 80186
// by an immediate), the unary group (TEST, NOT, NEG, MUL, IMUL, DIV, IDIV) and INC/DEC of a
// byte.
#include "CPU/VMExecuteSlots.h"

using namespace vmexec;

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
    c.addCycles(n * perCountClocks(ByImm ? 0xC0 : 0xD2));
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
        c.addCycles(FaultEntryClocks);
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

void TVMExecuteCodeBlock::bindGroups(bool is186) {
  X& t = *this;
  set<0xD0, &X::opShiftGroup<B, false>>(t);  // grp2  Eb,1
  set<0xD1, &X::opShiftGroup<W, false>>(t);  // grp2  Ev,1
  set<0xD2, &X::opShiftGroup<B, true>>(t);   // grp2  Eb,CL
  set<0xD3, &X::opShiftGroup<W, true>>(t);   // grp2  Ev,CL
  set<0xF6, &X::opUnaryGroup<B>>(t);         // grp3  Eb
  set<0xF7, &X::opUnaryGroup<W>>(t);         // grp3  Ev
  set<0xFE, &X::opIncDecGroup4>(t);          // grp4  Eb
  if (!is186) return;
  set<0xC0, &X::opShiftGroup<B, false, true>>(t);  // grp2  Eb,Ib
  set<0xC1, &X::opShiftGroup<W, false, true>>(t);  // grp2  Ev,Ib
}

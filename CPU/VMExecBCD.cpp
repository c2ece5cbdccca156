// Decimal adjust (DAA, DAS, AAA, AAS, AAM, AAD) and sign extension (CBW, CWD).
#include "CPU/VMExecuteSlots.h"

using namespace vmexec;

namespace {
// DAA (Op = add) and DAS (Op = subtract): 6 for the low digit, 60h for the high one. As on
// the chip, SF ZF and PF follow AL even when nothing was adjusted.
template <TVMAluOp Op>
void decimalAdjust(X& x, TVMExecContext& k) {
  TVMCentreProcessorUnit& c = k.C;
  TVMRegister& r = k.R;
  uint8_t oldAL = r.al, oldCF = c.getCF();
  c.setCF(0);
  bool low = (r.al & 0x0F) > 9 || c.getAF();
  if (low) {
    x.alu<Op, B>(k, &r.al, 6);
    c.setCF(oldCF);
  }
  if (oldAL > 0x99 || oldCF) {
    x.alu<Op, B>(k, &r.al, 0x60);
    c.setCF(1);
  } else {
    c.setCF(0);
  }
  c.setAF(low);
  c.setSZPByByte(r.al);
}
}  // namespace

void X::opDaa(TVMExecContext& k) {
  decimalAdjust<aluAdd>(*this, k);
}

void X::opDas(TVMExecContext& k) {
  decimalAdjust<aluSub>(*this, k);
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

void TVMExecuteCodeBlock::bindBCD(bool is186) {
  X& t = *this;
  set<0x27, &X::opDaa>(t);  // DAA
  set<0x2F, &X::opDas>(t);  // DAS
  set<0x37, &X::opAaa>(t);  // AAA
  set<0x3F, &X::opAas>(t);  // AAS
  set<0xD4, &X::opAam>(t);  // AAM   Ib (always 10)
  set<0xD5, &X::opAad>(t);  // AAD   Ib (always 10)
  set<0x98, &X::opCbw>(t);  // CBW
  set<0x99, &X::opCwd>(t);  // CWD
  (void)is186;
}

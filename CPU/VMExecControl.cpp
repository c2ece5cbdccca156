// Control: conditional jumps (and the ones that read a compare's result straight), LOOP,
// JMP, CALL, RET, INT, INTO, IRET, HLT, the group of FF (INC/DEC, CALL, JMP, PUSH), the
// flag instructions, NOP, WAIT and ESC, and the 80186's BOUND, ENTER and LEAVE.
#include "CPU/VMExecuteSlots.h"

using namespace vmexec;

template <int Cond>
void X::opJcc(TVMExecContext& k) {
  if (condition<Cond>(k.C)) {
    jumpShort(k);
    k.C.addCycles(takenClocks(0x70 + Cond));
  }
}

template <int Cond, bool Logic, bool Word>
void X::opJccAfter(TVMExecContext& k) {
  const TVMCompareView<Logic, Word> flags{k.C.sharedSnapshot()};
  if (condition<Cond>(flags)) {
    jumpShort(k);
    k.C.addCycles(takenClocks(0x70 + Cond));
  }
}

template <int Kind>
void X::opLoop(TVMExecContext& k) {
  TVMRegister& r = k.R;
  constexpr uint32_t taken = takenClocks(0xE0 + Kind);
  if constexpr (Kind == 3) {  // JCXZ
    if (r.cx == 0) {
      jumpShort(k);
      k.C.addCycles(taken);
    }
    return;
  }
  r.cx = static_cast<uint16_t>(r.cx - 1);
  if (r.cx == 0) return;
  // LOOPZ takes JZ's condition, LOOPNZ JNZ's.
  if (Kind == 2 || (Kind == 1 && condition<0x4>(k.C)) || (Kind == 0 && condition<0x5>(k.C))) {
    jumpShort(k);
    k.C.addCycles(taken);
  }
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

// INT n: through the guest's vector table, unless it reaches a device's service at once
// (TVMMainBoard::intGoesToDevice), which then runs with nothing pushed.
void X::opInt(TVMExecContext& k) {
  const uint8_t vector = k.O.FParam8;
  TVMMainBoard* board = k.C.mainBoard();
  if (board->intGoesToDevice(vector, k.R.cs, k.R.ip))
    board->callDeviceINT(vector);
  else
    enterINT(k, vector);
}

void X::opInto(TVMExecContext& k) {
  if (k.C.getOF()) {
    k.C.addCycles(takenClocks(0xCE));
    enterINT(k, 4);
  }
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
  k.C.addCycles(FaultEntryClocks);
  enterINT(k, 5);
}

// ENTER size,level: BP pushed, then for a nested procedure the level - 1 frame pointers
// of the enclosing ones and the new frame's own; BP is the new frame, SP below its locals.
void X::opEnter(TVMExecContext& k) {
  TVMRegister& r = k.R;
  const uint16_t size = k.O.FParam16;
  const uint8_t level = k.O.FParam8 & 0x1F;
  // The 80186 takes 15 clocks at level 0 (the row's), 25 at level 1 and 22 + 16 (L - 1)
  // above; its 8-bit bus adds a word's clocks for the frame pointer pushed and for each
  // one copied (read and pushed).
  if (level > 0)
    k.C.addCycles((level == 1 ? 10 : 7 + perCountClocks(0xC8) * (level - 1)) +
                  (1 + 2 * (level - 1)) * WordTransferClocks);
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
  k.C.addCycles(FaultEntryClocks);
  enterINT(k, 6);
}

namespace {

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

void TVMExecuteCodeBlock::bindControl(bool is186) {
  X& t = *this;
  setJccsAfter(t, std::make_integer_sequence<int, 16>{});
  set<0x70, &X::opJcc<0x0>>(t);    // JO    Jb
  set<0x71, &X::opJcc<0x1>>(t);    // JNO   Jb
  set<0x72, &X::opJcc<0x2>>(t);    // JB    Jb
  set<0x73, &X::opJcc<0x3>>(t);    // JNB   Jb
  set<0x74, &X::opJcc<0x4>>(t);    // JZ    Jb
  set<0x75, &X::opJcc<0x5>>(t);    // JNZ   Jb
  set<0x76, &X::opJcc<0x6>>(t);    // JBE   Jb
  set<0x77, &X::opJcc<0x7>>(t);    // JA    Jb
  set<0x78, &X::opJcc<0x8>>(t);    // JS    Jb
  set<0x79, &X::opJcc<0x9>>(t);    // JNS   Jb
  set<0x7A, &X::opJcc<0xA>>(t);    // JP    Jb
  set<0x7B, &X::opJcc<0xB>>(t);    // JNP   Jb
  set<0x7C, &X::opJcc<0xC>>(t);    // JL    Jb
  set<0x7D, &X::opJcc<0xD>>(t);    // JGE   Jb
  set<0x7E, &X::opJcc<0xE>>(t);    // JLE   Jb
  set<0x7F, &X::opJcc<0xF>>(t);    // JG    Jb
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
  set<0xFF, &X::opGroup5>(t);      // grp5  Ev
  set<0xF5, &X::opCmc>(t);         // CMC
  set<0xF8, &X::opClc>(t);         // CLC
  set<0xF9, &X::opStc>(t);         // STC
  set<0xFA, &X::opCli>(t);         // CLI
  set<0xFB, &X::opSti>(t);         // STI
  set<0xFC, &X::opCld>(t);         // CLD
  set<0xFD, &X::opStd>(t);         // STD
  set<0xF4, &X::opHlt>(t);         // HLT
  set<0x90, &X::opNop>(t);         // NOP
  set<0x9B, &X::opNop>(t);         // WAIT
  set<0xD8, &X::opNop>(t);         // ESC   0 (opcode and ModRM byte only)
  set<0xD9, &X::opNop>(t);         // ESC   1
  set<0xDA, &X::opNop>(t);         // ESC   2
  set<0xDB, &X::opNop>(t);         // ESC   3
  set<0xDC, &X::opNop>(t);         // ESC   4
  set<0xDD, &X::opNop>(t);         // ESC   5
  set<0xDE, &X::opNop>(t);         // ESC   6
  set<0xDF, &X::opNop>(t);         // ESC   7
  if (!is186) return;
  set<0x62, &X::opBound>(t);  // BOUND Gv,Ma
  set<0xC8, &X::opEnter>(t);  // ENTER Iw,Ib
  set<0xC9, &X::opLeave>(t);  // LEAVE
}

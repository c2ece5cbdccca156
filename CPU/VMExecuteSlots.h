// What the executor's source files share, and no one else includes: the aliases they are
// written with, the ALU primitives every family uses, and the slot machinery that fuses an
// opcode's decode form with its handler (the single-step entry, the decoded-block slots and
// how they go on to the next). Each family of instructions binds its own opcodes with set<>,
// so that the instantiations, which cost most of the build, spread over the family files.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "CPU/VMClassDeCodeBlock.h"
#include "CPU/VMClassExecuteCodeBlock.h"
#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

namespace vmexec {

using namespace vmalu;
using X = TVMExecuteCodeBlock;
using B = uint8_t;
using W = uint16_t;
using R = TVMRegister;

// AL/AX as an operand.
inline uint8_t* acc(TVMRegister& r) {
  return reinterpret_cast<uint8_t*>(&r.eax);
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
      // One element next to ES:DI as it is now: below it when DI went up past it, above it
      // when DI went down, the offsets wrapping in the segment as DI did (a byte stored
      // downward at DI = 0 lies at ES:0000, with DI now FFFFh).
      const uint32_t base = r.es * 16u;
      dec.noteStore(base + static_cast<uint16_t>(r.di - 2), 2);
      dec.noteStore(base + static_cast<uint16_t>(r.di + 1), 1);
      dec.noteStore(base + static_cast<uint16_t>(r.di + 2), 2);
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
// the block. A store that hits decoded code looks as well, on its out-of-line path. The
// LOOP family and JCXZ look too, though LOOP and JCXZ read no flag: their slots come out
// shorter with the look than without (measured: 0.3 M more host instructions on the shared
// workload without it).
constexpr bool looksAfter(uint8_t op, int group) {
  const auto reg = static_cast<uint8_t>(group);
  const TVMOpInfo& row = opInfo(op, reg);
  return mayLookUp(op, reg) || row.Reads != 0 || (row.Traits & TraitConditional) != 0;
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
  // A device service that must wait runs its INT (or the firmware's OUT) again from its
  // first byte. So does BOUND's interrupt 5 return to the BOUND.
  if constexpr (Op == 0xCD || Op == 0xE6 || Op == 0x62) k.C.FInsStartIP = d.IP;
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
    // Where afterStore looks: the element below or above DI as it is now.
    const uint32_t base = k.R.es * 16u;
    if (c.mayHoldCode(base + static_cast<uint16_t>(k.R.di - 2), 2) ||
        c.mayHoldCode(base + static_cast<uint16_t>(k.R.di + 1), 1) ||
        c.mayHoldCode(base + static_cast<uint16_t>(k.R.di + 2), 2)) [[unlikely]]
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

}  // namespace vmexec

// ---- the stack, jump and interrupt-entry primitives, inline in every family's slots ----

inline void TVMExecuteCodeBlock::pushWord(TVMExecContext& k, uint16_t value) {
  TVMRegister& r = k.R;
  r.sp = static_cast<uint16_t>(r.sp - 2);
  vmalu::store<uint16_t>(k.Mem + r.ss * 16 + r.sp, value);
}

inline uint16_t TVMExecuteCodeBlock::popWord(TVMExecContext& k) {
  TVMRegister& r = k.R;
  uint16_t v = vmalu::load<uint16_t>(k.Mem + r.ss * 16 + r.sp);
  r.sp = static_cast<uint16_t>(r.sp + 2);
  return v;
}

inline void TVMExecuteCodeBlock::jumpShort(TVMExecContext& k) {
  TVMRegister& r = k.R;
  r.ip = static_cast<uint16_t>(r.ip + static_cast<int8_t>(k.O.FParam8));
}

inline void TVMExecuteCodeBlock::enterINT(TVMExecContext& k, uint8_t vector) {
  TVMRegister& r = k.R;
  pushWord(k, k.C.getFlagsWord());
  pushWord(k, r.cs);
  pushWord(k, r.ip);
  k.C.setIF(0);
  k.C.setTF(0);
  r.ip = vmalu::load<uint16_t>(k.Mem + vector * 4);
  r.cs = vmalu::load<uint16_t>(k.Mem + vector * 4 + 2);
}

// ---- ALU primitives ----

template <vmalu::TVMAluOp Op, typename T>
void TVMExecuteCodeBlock::alu(TVMExecContext& k, uint8_t* dest, T src) {
  using namespace vmexec;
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
void TVMExecuteCodeBlock::incDec(TVMExecContext& k, uint8_t* dest, bool dec) {
  using namespace vmexec;
  T old = load<T>(dest);
  T r = static_cast<T>(dec ? old - 1 : old + 1);
  store<T>(dest, r);
  if (k.Flags)
    k.C.recordLazyFlags(kindOf<T>(dec ? okSub8 : okAdd8), Bits<T>, old, 1, r, LazyMaskIncDec);
}

// The translator's code generator: per decoded instruction the host instructions that do
// what its slot does (registers and memory through the register file and guest memory,
// flags into the same lazy record, a store looked at against the pages of decoded code) or
// a call to a copy of the slot, the exits that leave the block where its slots would have
// left it, and the way on to the next block.
#include "CPU/VMTranslator.h"

#if defined(VUVUVE_TRANSLATOR)

#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <list>
#include <new>
#include <vector>

#include <xbyak/xbyak.h>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "CPU/VMClassExecuteCodeBlock.h"
#include "CPU/VMOpCodeTable.h"

namespace {

using namespace Xbyak::util;
using TLink = TVMTranslator::TLink;
constexpr size_t MappedBytes =
    TVMTranslator::CacheBytes + TVMTranslator::LinkCells * sizeof(TVMTranslator::TLink);
using namespace vmalu;

// What a stored operand that may have hit decoded code asks of the decoder, and whether
// the block must stop after the instruction (its own code changed).
bool storeHit(TVMCentreProcessorUnit* cpu, uint32_t at, uint32_t bytes) {
  cpu->deCodeBlock()->noteStore(at, bytes);
  return cpu->FAttention.load(std::memory_order_relaxed) != 0;
}

// The same for the word a PUSH stored at SS:SP (SP as it is now), which may lie across the
// segment's end.
bool pushHit(TVMCentreProcessorUnit* cpu) {
  TVMDeCodeBlock& dec = *cpu->deCodeBlock();
  const TVMRegister& r = cpu->FVMRegister;
  const uint32_t base = r.ss * 16u, sp = r.sp;
  dec.noteStore(base + sp, 2);
  if (sp + 2 > 0x10000) dec.noteStore(base, sp + 2 - 0x10000);
  return cpu->FAttention.load(std::memory_order_relaxed) != 0;
}

// The 8086 flags a Jcc condition (70h-7Fh) reads.
constexpr uint16_t conditionFlags(uint8_t op) {
  constexpr uint16_t reads[8] = {FlagOF, FlagCF, FlagZF,          FlagCF | FlagZF,
                                 FlagSF, FlagPF, FlagSF | FlagOF, FlagZF | FlagSF | FlagOF};
  return reads[(op >> 1) & 7];
}

// The flags the host's arithmetic leaves as the 8086's would be.
constexpr uint16_t HostArith = FlagOF | FlagSF | FlagZF | FlagAF | FlagPF | FlagCF;

// Immediates as xbyak takes them for a word or byte operand: in the signed range of the
// width, with the same bits.
int imm16(uint16_t v) {
  return static_cast<int16_t>(v);
}
int imm8(uint8_t v) {
  return static_cast<int8_t>(v);
}

// One operand: a register of the file (at Disp from the processor) or the memory operand,
// whose host address is in r11 and linear address in r10d.
struct TOperand {
  bool Memory = false;
  int32_t Disp = 0;
};

// push rbx, rbp, r12, r13, r14, r15; sub rsp,8; mov rbx,rdi; mov r12,[rbx+FMemory] and
// mov r14,[rbx+FCycles] (32-bit offsets); mov r13,<the decoder>; xor r15d,r15d;
// movzx ebp,[rbx+ds] (a 32-bit offset); shl ebp,4.
constexpr size_t PrologueBytes = 2 + 4 * 2 + 4 + 3 + 7 + 10 + 7 + 3 + 7 + 3;

class TBlockCode : public Xbyak::CodeGenerator {
 public:
  TBlockCode(size_t room, uint8_t* at, TVMCentreProcessorUnit& cpu, TVMBlock& b,
             TVMDecodedIns* callOuts, TLink* links)
      : Xbyak::CodeGenerator(room, at),
        C(cpu),
        B(b),
        X(*cpu.executeBlock()),
        D(*cpu.deCodeBlock()),
        CallOuts(callOuts),
        Links(links) {}
  uint32_t linksTaken() const { return LinksTaken; }

  // Emits the block's code, every instruction translated or called out to its slot.
  void emitBlock();
  // Entries of the call-out table the code uses.
  uint32_t callOutsTaken() const { return CallOutsTaken; }

 private:
  TVMCentreProcessorUnit& C;
  TVMBlock& B;
  TVMExecuteCodeBlock& X;
  TVMDeCodeBlock& D;
  TVMDecodedIns* CallOuts;
  uint32_t CallOutsTaken = 0;
  TLink* Links;
  uint32_t LinksTaken = 0;
  // The block's start after the prologue, where a jump back to it goes on.
  Xbyak::Label Top;
  // The last instruction translated was a jump that went on by itself.
  bool Ended = false;
  // The last instruction left IP where the block goes on (its slot ran it, or a divide
  // whose slot would have set it).
  bool IPSet = false;
  // Code after the straight path: the exits and the calls for stores that hit code.
  std::vector<std::function<void()>> Cold;
  std::list<Xbyak::Label> Labels;
  // The flags the host's own flags hold as the guest's (for a Jcc that follows).
  uint16_t HostValid = 0;
  // The instruction being emitted leaves its record pending (DeferAt).
  bool Deferring = false;
  // A register of the file (its place and width) that al or ax holds as the instruction
  // before left it, for the next one to read there rather than wait on the store (Cache);
  // what the one being emitted leaves (Next). Only an instruction that stores nothing after
  // it sets Next: a store check's call may change rax.
  struct TCached {
    int32_t At = -1;
    int Width = 0;
  };
  TCached Cache, Next;
  bool cached(const TOperand& o, int width) const {
    return !o.Memory && Cache.At == o.Disp && Cache.Width == width;
  }
  // The next aluOp's source when it is an immediate (its zero-extended value), else -1.
  int32_t Immediate = -1;
  // A register operand that the diagnostic trace would show, not yet stored there, or
  // TraceInR11: the memory operand whose host address is in r11 (nothing that runs on the
  // straight path changes r11 but the next memory operand, and the calls keep it or come
  // after the trace is stored).
  const uint8_t* TracePending = nullptr;
  static inline const uint8_t* const TraceInR11 = reinterpret_cast<const uint8_t*>(1);

  // A flag record not written yet. An ALU or INC/DEC instruction with a register operand
  // near the end of a block that jumps back to its own start works on its operand in place
  // and leaves its record to be made from the registers later: where the code leaves the
  // block, before an instruction that may read the flags or change those registers, and
  // not at all where an instruction that sets every flag comes first. The jump back to the
  // start goes to a second copy of the block's code, which begins with the record still to
  // be made (LoopTop).
  struct TPending {
    int8_t Op = -1;       // -1 none; the ALU's 0-7, 8 TEST, 9 INC, 10 DEC
    uint8_t Width = 2;    // bytes
    int32_t Dest = 0;     // the register operand, from the processor
    int32_t Source = -1;  // the source register, or -1 (an immediate, or none needed)
    int32_t Imm = 0;      // the immediate, zero-extended, when Source is -1
  };
  TPending Pend;
  // The instruction whose record is left pending (-1: none), and the record it leaves.
  int32_t DeferAt = -1;
  TPending Deferred;
  Xbyak::Label LoopTop;
  // The block jumps back to its own start: the jump goes to a second copy of its code
  // (LoopTop), which begins with Deferred pending and, when nothing on the way there is
  // called out, knows DF clear (a string instruction that found it set left the block).
  bool SelfLoop = false, InLoopCopy = false;
  // The trace operand pending where the first jump back to the start was emitted: the one
  // the loop's copy begins with.
  const uint8_t* LoopTrace = nullptr;
  bool LoopTraceSet = false;
  void noteSelfTrace() {
    if (LoopTraceSet) return;
    LoopTrace = TracePending;
    LoopTraceSet = true;
  }
  // The last jump back to the start, and the first instruction the first copy calls out.
  uint32_t LastSelfJump = 0, FirstHotCallOut = TVMBlock::MaxOps;
  // DF is known clear here.
  bool DFClear = false;
  // Instruction i's opcode, prefixes skipped.
  uint8_t Opcodes[TVMBlock::MaxOps] = {};
  // Instructions a jump of the block reaches, and their labels in the copy being emitted.
  bool Targets[TVMBlock::MaxOps] = {};
  Xbyak::Label* InsLabels[TVMBlock::MaxOps] = {};
  // Every instruction of the block takes 2 clocks at least.
  bool Steady = false;

  int32_t field(const void* p) const {
    return static_cast<int32_t>(static_cast<const uint8_t*>(p) -
                                reinterpret_cast<const uint8_t*>(&C));
  }
  // A field of the decoder's, from r13.
  Xbyak::RegExp inDecoder(const void* p) const {
    return r13 + static_cast<int32_t>(static_cast<const uint8_t*>(p) -
                                      reinterpret_cast<const uint8_t*>(&D));
  }
  bool inRegisters(const void* p) const {
    const auto* q = static_cast<const uint8_t*>(p);
    const auto* r = reinterpret_cast<const uint8_t*>(&C.FVMRegister);
    return q >= r && q < r + sizeof(TVMRegister);
  }
  int32_t wordReg(int reg) const { return field(&C.FVMRegister) + 4 * reg; }
  int32_t byteReg(int reg) const { return field(&C.FVMRegister) + 4 * (reg & 3) + (reg >> 2); }
  Xbyak::Label& label() { return Labels.emplace_back(); }
  // Code for after the straight path, emitted with the state of the code where it branches
  // off: the trace operand and the pending record.
  void cold(std::function<void()> f) {
    Cold.push_back([this, f = std::move(f), trace = TracePending, pend = Pend] {
      TracePending = trace;
      Pend = pend;
      f();
    });
  }
  Xbyak::Address mem(const TOperand& o, int width) {
    const Xbyak::AddressFrame& f = width == 1 ? byte : word;
    return o.Memory ? f[r11] : f[rbx + o.Disp];
  }
  const Xbyak::Reg& acc(int width) const {
    return width == 1 ? static_cast<const Xbyak::Reg&>(al) : ax;
  }
  const Xbyak::Reg& src(int width) const {
    return width == 1 ? static_cast<const Xbyak::Reg&>(r9b) : r9w;
  }

  // Its length is the same in every block (PrologueBytes).
  // rbx the processor, r12 guest memory, r13 the decoder, r14 the cycle count, r15 the
  // instructions of the blocks gone on from, ebp DS's base; the stack is kept aligned to
  // 16 bytes for the calls out. The cycle count lives in r14 while host code runs: it is
  // stored where the code leaves and around every call out. DS changes only in a slot the
  // code calls: its base is loaded again after every call out.
  void prologue() {
    push(rbx);
    push(rbp);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
    sub(rsp, 8);
    mov(rbx, rdi);
    mov(r12, qword[rbx + field(&C.FMemory)]);
    // mov r13, imm64 in its 10-byte form whatever the address (xbyak would shorten a small
    // one), so that every prologue has the same length.
    db(0x49);
    db(0xBD);
    dq(reinterpret_cast<uint64_t>(&D));
    mov(r14, qword[rbx + field(&C.FCycles)]);
    xor_(r15d, r15d);
    loadDataBase();
  }
  void loadDataBase() {
    movzx(ebp, word[rbx + field(&C.FVMRegister.ds)]);
    shl(ebp, 4);
  }
  void epilogue() {
    add(rsp, 8);
    pop(r15);
    pop(r14);
    pop(r13);
    pop(r12);
    pop(rbp);
    pop(rbx);
  }
  // The linear address of segment `seg` at offset `offset` (a 32-bit register holding 16
  // bits) into r10d.
  void linear(const uint16_t* seg, const Xbyak::Reg32& offset) {
    if (seg == &C.FVMRegister.ds) {
      lea(r10d, ptr[rbp + offset.cvt64()]);
      return;
    }
    movzx(r10d, word[rbx + field(seg)]);
    shl(r10d, 4);
    add(r10d, offset);
  }
  void storeCycles() { mov(qword[rbx + field(&C.FCycles)], r14); }
  void storeTrace() {
    if (TracePending == nullptr) return;
    if (TracePending == TraceInR11) {
      mov(qword[rbx + field(&C.FTraceOperand)], r11);
    } else {
      mov(rax, reinterpret_cast<uint64_t>(TracePending));
      mov(qword[rbx + field(&C.FTraceOperand)], rax);
      Cache = {};
    }
    TracePending = nullptr;
  }
  // Back to the loop after `last`, IP as it is.
  // The block that runs, for the loop and the stores: set where the code leaves or calls
  // the decoder or a slot (the loop set it where it entered the first block).
  void storeCurrent() {
    Cache = {};
    mov(rax, reinterpret_cast<uint64_t>(&B));
    mov(qword[inDecoder(D.currentBlockAddress())], rax);
  }
  void leave(const TVMDecodedIns& last) {
    if (Pend.Op >= 0) makeRecord(Pend);
    storeCurrent();
    storeCycles();
    mov(qword[rbx + field(&C.FChained)], r15);
    mov(rax, reinterpret_cast<uint64_t>(&last));
    mov(qword[rbx + field(&C.FLastRun)], rax);
    epilogue();
    ret();
  }
  // Back to the loop after `last` with IP past it.
  void leavePast(const TVMDecodedIns& last) {
    mov(word[rbx + field(&C.FVMRegister.ip)], imm16(last.NextIP));
    storeTrace();
    leave(last);
  }
  // Instruction `i`, a conditional jump: taken (`jump`) to `target` with `clocks` more, to
  // the next block, or to a later instruction of this one (as if it went on to a block
  // decoded from there: the clocks and count of the instructions jumped over taken back);
  // else on past it, to the next instruction, or, as the block's last, to the next block.
  void jumpWhen(void (Xbyak::CodeGenerator::*jump)(const Xbyak::Label&, LabelType), uint32_t i,
                uint16_t target, uint32_t clocks) {
    const TVMDecodedIns& d = B.Ops[i];
    Xbyak::Label& l = label();
    (this->*jump)(l, T_NEAR);
    const int32_t k = jumpTarget(i, target);
    Xbyak::Label* to = k >= 0 ? InsLabels[k] : nullptr;
    if (target == static_cast<uint16_t>(B.Key)) noteSelfTrace();
    cold([this, &l, i, k, to, target, clocks] {
      L(l);
      if (k < 0) {
        goOn(i, target, clocks);
        return;
      }
      storeTrace();
      flush();
      const int32_t cycles = static_cast<int32_t>(B.Ops[i].CycleSum + clocks) -
                             static_cast<int32_t>(B.Ops[k - 1].CycleSum);
      if (cycles != 0) add(r14, cycles);
      if (k != static_cast<int32_t>(i) + 1) add(r15, static_cast<int32_t>(i) + 1 - k);
      jmp(*to, T_NEAR);
    });
    HostValid = 0;
    if (i + 1 < B.Count) return;
    goOn(i, d.NextIP, 0);
    Ended = true;
  }
  // The later instruction of this block that a jump from instruction i to `target` reaches,
  // or -1. Only where every instruction takes 2 clocks at least, which the bound of a
  // limited run counts on.
  int32_t jumpTarget(uint32_t i, uint16_t target) const {
    for (uint32_t k = i + 1; k < B.Count; ++k)
      if (B.Ops[k].IP == target) return Steady ? static_cast<int32_t>(k) : -1;
    return -1;
  }

  // The loop's work between two blocks, done here: the block's clocks added, then, unless
  // the clocks reached the bound the loop set (which is 0 once the attention byte is set)
  // or the budget of instructions is spent, on to the block at CS:IP when it has host code
  // and is current (its start known here for `ip` >= 0, else looked up). Otherwise back to
  // the loop, which adds the clocks itself.
  // A known target's IP (and the jump's `clocks`) is set only where the code goes back to
  // the loop: nothing that runs in between reads it (a slot that does sets it itself).
  void goOn(uint32_t i, int32_t ip, uint32_t clocks = 0) {
    const TVMDecodedIns& d = B.Ops[i];
    const uint32_t key = (B.Key & 0xFFFF0000u) | static_cast<uint32_t>(ip);
    const bool self = ip >= 0 && key == B.Key;
    // Back to the start, the loop's copy begins with the same trace operand pending.
    if (self) noteSelfTrace();
    const bool again = self && TracePending == LoopTrace && (Pend.Op >= 0) == (Deferred.Op >= 0);
    if (!again) storeTrace();
    const auto back = [this, &d, ip, clocks] {
      storeTrace();
      if (ip >= 0) {
        mov(word[rbx + field(&C.FVMRegister.ip)], imm16(static_cast<uint16_t>(ip)));
        if (clocks != 0) add(r14, clocks);
      }
      leave(d);
    };
    // The loop's bound on a limited run counts 2 clocks an instruction at least.
    if (d.CycleSum < 2 * (i + 1)) {
      back();
      return;
    }
    if (!again) flush();  // the next block starts from the flags as they are
    const int sum = static_cast<int>(d.CycleSum + clocks), count = static_cast<int>(i + 1);
    // Not gone on: the clocks and count taken back, for the loop to add.
    const auto undo = [this, sum, count, back](Xbyak::Label& from, bool counted) {
      cold([this, &from, sum, count, back, counted] {
        L(from);
        if (counted) sub(r15, count);
        sub(r14, sum);
        back();
      });
    };
    Xbyak::Label& out = label();
    add(r14, sum);
    cmp(r14, qword[rbx + field(&C.FChainCycles)]);
    jae(out, T_NEAR);
    undo(out, false);
    add(r15, count);
    if (self) {
      // Back to its own start: its code changed only if a store of its own hit it, which
      // made it leave. To the copy that begins with the same record and trace operand
      // pending, else (all made) to the first.
      jmp(again ? LoopTop : Top, T_NEAR);
      return;
    }
    TVMBlock* blocks = D.blockSlots();
    const auto at = [blocks](const void* p) {
      return static_cast<int32_t>(static_cast<const uint8_t*>(p) -
                                  reinterpret_cast<const uint8_t*>(blocks));
    };
    Xbyak::Label& fail = label();
    undo(fail, true);
    // The target's slot in r8 and its key in ecx, checked there: a slot whose decoding
    // failed has no host code (buildBlock), whatever its key.
    const auto enter = [this, at, &fail](TLink* link) {
      cmp(dword[r8 + at(&D.blockSlots()->Key)], ecx);
      jne(fail, T_NEAR);
      mov(ecx, dword[inDecoder(D.codeEpochAddress())]);
      cmp(dword[r8 + at(&D.blockSlots()->Epoch)], ecx);
      jne(fail, T_NEAR);
      cmp(qword[r8 + at(&D.blockSlots()->Interpreted)], 0);
      je(fail, T_NEAR);
      // Into its code past the prologue, which every block's code begins with: the frame
      // and the registers it sets up are the same.
      mov(r9, qword[r8 + at(&D.blockSlots()->Ops[0].Fn)]);
      add(r9, PrologueBytes);
      if (link != nullptr) {
        // The way is kept for the next time.
        mov(qword[rip + &link->Code], r9);
        mov(dword[rip + &link->Epoch], ecx);
      }
      jmp(r9);
    };
    if (ip >= 0) {
      // Linked: the way found last time, while no code may have changed since. Until it is
      // found, the link leads to the look-up.
      TLink* link = Links + LinksTaken++;
      *link = TLink{};
      Xbyak::Label& lookUp = label();
      mov(ecx, dword[inDecoder(D.codeEpochAddress())]);
      cmp(ecx, dword[rip + &link->Epoch]);
      jne(lookUp, T_NEAR);
      jmp(qword[rip + &link->Code]);
      cold([this, &lookUp, link, key, enter] {
        L(lookUp);
        link->Code = reinterpret_cast<uint64_t>(getCurr());
        mov(r8, reinterpret_cast<uint64_t>(&D.blockSlots()[TVMDeCodeBlock::slotIndex(key)]));
        mov(ecx, key);
        enter(link);
      });
      return;
    }
    movzx(ecx, word[rbx + field(&C.FVMRegister.cs)]);
    shl(ecx, 16);
    movzx(r9d, word[rbx + field(&C.FVMRegister.ip)]);
    or_(ecx, r9d);
    imul(r8d, ecx, static_cast<int>(TVMDeCodeBlock::SlotHash));
    shr(r8d, TVMDeCodeBlock::slotShift());
    imul(r8, r8, static_cast<int>(sizeof(TVMBlock)));
    mov(r9, reinterpret_cast<uint64_t>(blocks));
    add(r8, r9);
    enter(nullptr);
  }

  // Instruction `i` run by its own slot, which is given a copy of it followed by a slot
  // that only returns. A slot that goes back to the loop before that (a store that hit
  // the block's own code, a request, a stop) leaves the block here, where it left it.
  void callOut(uint32_t i) {
    const TVMDecodedIns& d = B.Ops[i];
    TVMDecodedIns* copy = CallOuts + CallOutsTaken;
    CallOutsTaken += 2;
    copy[0] = d;
    copy[1] = TVMDecodedIns{};
    copy[1].Fn = copy[1].FullFn = &calledOut;
    storeTrace();
    mov(qword[rbx + field(&C.FLastRun)], 0);
    storeCycles();
    storeCurrent();
    mov(rdi, rbx);
    mov(rsi, reinterpret_cast<uint64_t>(copy));
    call(qword[rsi]);
    mov(r14, qword[rbx + field(&C.FCycles)]);
    loadDataBase();
    cmp(qword[rbx + field(&C.FLastRun)], 0);
    Xbyak::Label &l = label(), &attention = label(), &back = label();
    jne(l, T_NEAR);
    // The slot may have set the attention byte (a shadow, a HLT, a request of a device it
    // served): the code goes on to the block's end, where it is not to go on further.
    cmp(byte[rbx + field(&C.FAttention)], 0);
    jne(attention, T_NEAR);
    L(back);
    cold([this, &l, &d, &attention, &back] {
      L(l);
      leave(d);
      L(attention);
      mov(qword[rbx + field(&C.FChainCycles)], 0);
      jmp(back, T_NEAR);
    });
    HostValid = 0;
  }
  static void calledOut(TVMCentreProcessorUnit&, const TVMDecodedIns&) {}
  // A cold path from `from` that calls instruction `i` out and goes on at `back`.
  void callOutFrom(Xbyak::Label& from, Xbyak::Label& back, uint32_t i) {
    cold([this, &from, &back, i] {
      L(from);
      callOut(i);
      jmp(back, T_NEAR);
    });
  }

  // The memory operand's addresses: linear in r10d, host in r11. The diagnostic trace
  // keeps the host one.
  void address(const TVMDecodedIns& d) {
    HostValid = 0;  // the sums below set the host's flags
    const bool base = inRegisters(d.Base), index = inRegisters(d.Index);
    if (base || index) {
      const int32_t first = field(base ? d.Base : d.Index);
      if (cached({false, first}, 2))
        movzx(eax, ax);
      else
        movzx(eax, word[rbx + first]);
      if (base && index) add(ax, word[rbx + field(d.Index)]);
      if (d.Disp != 0) add(ax, imm16(d.Disp));  // the upper half stays 0
    } else {
      mov(eax, d.Disp);
    }
    linear(d.Seg, eax);
    Cache = {};
    lea(r11, ptr[r12 + r10]);
    TracePending = TraceInR11;
  }
  // The ModRM operand (rm field): a register, or memory with its address formed.
  TOperand rmOperand(const TVMDecodedIns& d) {
    if (d.RMRegister != nullptr) {
      TracePending = d.RMRegister;
      return {false, field(d.RMRegister)};
    }
    address(d);
    return {true, 0};
  }
  // After a store of `bytes` bytes at r10d: a store into a page of decoded code is told to
  // the decoder, and the block stops after `d` if its own code changed. A PUSH (`push`, SP
  // now in ecx) tells it the word it stored at SS:SP, which lies across the segment's end
  // at offset FFFFh.
  void storeCheck(const TVMDecodedIns& d, uint32_t bytes, bool push = false) {
    Xbyak::Label &hit = label(), &back = label();
    if (push) {
      cmp(ecx, 0xFFFF);
      je(hit, T_NEAR);
    }
    mov(ecx, r10d);
    shr(ecx, TVMCentreProcessorUnit::CodePageBits);
    if (bytes == 1) {
      cmp(byte[rbx + rcx + field(C.FCodePages)], 0);
    } else {
      lea(edx, ptr[r10 + bytes - 1]);
      shr(edx, TVMCentreProcessorUnit::CodePageBits);
      movzx(ecx, byte[rbx + rcx + field(C.FCodePages)]);
      or_(cl, byte[rbx + rdx + field(C.FCodePages)]);
    }
    jnz(hit, T_NEAR);
    L(back);
    const uint8_t* trace = TracePending;
    cold([this, &hit, &back, &d, bytes, push, trace] {
      L(hit);
      storeCurrent();
      mov(rdi, rbx);
      if (push) {
        mov(rax, reinterpret_cast<uint64_t>(&pushHit));
      } else {
        mov(esi, r10d);
        mov(edx, bytes);
        mov(rax, reinterpret_cast<uint64_t>(&storeHit));
      }
      // The operand's addresses outlive the call (two pushes keep the stack aligned).
      Xbyak::CodeGenerator::push(r10);
      Xbyak::CodeGenerator::push(r11);
      call(rax);
      pop(r11);
      pop(r10);
      test(al, al);
      jz(back, T_NEAR);
      TracePending = trace;
      leavePast(d);
    });
    HostValid = 0;
  }

  // The lazy record of an arithmetic instruction: old value r8d, source r9d (or the
  // immediate `imm`, when not -1), result eax.
  void snapshot(uint8_t kind, int width, int32_t imm = -1) {
    const int32_t s = field(&C.FLazySnap[TVMFlags::LazySharedSlot]);
    mov(dword[rbx + s], r8d);
    if (imm < 0)
      mov(dword[rbx + s + 4], r9d);
    else
      mov(dword[rbx + s + 4], imm);
    mov(dword[rbx + s + 8], eax);
    mov(dword[rbx + s + 12], kind | (width * 8) << 8);
  }
  // INC and DEC leave CF as it is: a CF still pending from the shared snapshot gets a copy
  // of it. The masks to store afterwards are left in ecx (edx and xmm0 are used too).
  void keepCarry() {
    Xbyak::Label& keep = label();
    mov(ecx, dword[rbx + field(&C.FLazyMasks)]);
    mov(edx, ecx);
    shr(edx, 16);
    and_(edx, ecx);
    test(dl, FlagCF);
    jz(keep);
    movups(xmm0, ptr[rbx + field(&C.FLazySnap[TVMFlags::LazySharedSlot])]);
    movups(ptr[rbx + field(&C.FLazySnap[TVMFlags::LazySlotCF])], xmm0);
    and_(ecx, static_cast<int32_t>(~(uint32_t(FlagCF) << 16)));
    L(keep);
    or_(ecx, LazyMaskIncDec | uint32_t(LazyMaskIncDec) << 16);
  }

  // The pending record `p`, made from the registers as they are now (the instruction's
  // operands, which nothing has changed since): its operands and result worked out again
  // and recorded as the instruction would have. The host's flags are not kept.
  void makeRecord(const TPending& p) {
    const uint8_t w = p.Width == 2 ? 1 : 0;
    const Xbyak::Reg& a = acc(p.Width);
    const Xbyak::Reg& s = src(p.Width);
    const Xbyak::Reg& old = p.Width == 1 ? static_cast<const Xbyak::Reg&>(r8b) : r8w;
    const auto load = [&](const Xbyak::Reg32& to, int32_t at) {
      movzx(to, mem({false, at}, p.Width));
    };
    load(eax, p.Dest);
    if (p.Op == 1 || p.Op == 4 || p.Op == 6) {  // the result is all the record needs
      recordLogic(p.Op == 1 ? okOr8 + w : p.Op == 4 ? okAnd8 + w : okXor8 + w, p.Width);
      return;
    }
    if (p.Op >= 9) {  // INC, DEC: the old value is one away from the result
      mov(r8d, eax);
      if (p.Op == 10)
        inc(r8w);
      else
        dec(r8w);
      keepCarry();
      mov(r9d, 1);
      snapshot(p.Op == 10 ? okSub16 : okAdd16, 2);
      mov(dword[rbx + field(&C.FLazyMasks)], ecx);
      return;
    }
    if (p.Source >= 0)
      load(r9d, p.Source);
    else
      mov(r9d, p.Imm);
    switch (p.Op) {
      case 8:  // TEST: the AND, not stored
        and_(eax, r9d);
        recordLogic(okAnd8 + w, p.Width);
        return;
      case 7:  // CMP: the operand is the old value
        mov(r8d, eax);
        sub(a, s);
        break;
      case 0:  // ADD, SUB: the operand is the result
        mov(r8d, eax);
        sub(old, s);
        break;
      default:
        mov(r8d, eax);
        add(old, s);
        break;
    }
    recordArith(p.Op == 0 ? okAdd8 + w : p.Op == 5 ? okSub8 + w : okCmp8 + w, p.Width);
  }
  // The pending record made here, on the straight path.
  void flush() {
    if (Pend.Op < 0) return;
    Cache = {};
    makeRecord(Pend);
    Pend = {};
    HostValid = 0;
  }
  // Word registers by number (AX 0 .. DI 7), from a register operand's place.
  uint32_t regBit(int32_t at) const { return 1u << ((at - field(&C.FVMRegister)) / 4 & 7); }
  uint32_t pendingRegs(const TPending& p) const {
    return regBit(p.Dest) | (p.Source >= 0 ? regBit(p.Source) : 0);
  }
  // Instruction i leaves a pending record `p` alone: the code inlines it, it reads and sets
  // no arithmetic flag and changes none of p's registers. A conditional jump, which ends
  // the code, only on the host's flags.
  bool transparent(uint32_t i, const TPending& p) const {
    const TVMDecodedIns& d = B.Ops[i];
    if (slotRuns(i)) return false;
    const uint8_t op = Opcodes[i];
    const auto reg = [this](const void* r) { return regBit(field(r)); };
    uint32_t writes = 0;
    if (op >= 0x88 && op <= 0x8B) {
      if (op >= 0x8A)
        writes = reg(d.RegOperand);
      else if (d.RMRegister != nullptr)
        writes = reg(d.RMRegister);
    } else if (op == 0xA0 || op == 0xA1) {
      writes = 1;
    } else if (op >= 0xB0 && op <= 0xBF) {
      writes = 1u << (op < 0xB8 ? (op & 3) : (op & 7));
    } else if (op == 0xC6 || op == 0xC7) {
      if (d.RMRegister != nullptr) writes = reg(d.RMRegister);
    } else if (op == 0x8D) {
      if (d.RMRegister != nullptr) return false;
      writes = reg(d.RegOperand);
    } else if (op >= 0x50 && op <= 0x5F && (op & 7) != 4) {
      writes = 1u << 4 | (op >= 0x58 ? 1u << (op & 7) : 0);
    } else if (op == 0xA4 || op == 0xA5) {
      writes = 1u << 6 | 1u << 7;
    } else if (op == 0xAA || op == 0xAB) {
      writes = 1u << 7;
    } else if (op == 0xAC || op == 0xAD) {
      writes = 1u | 1u << 6;
    } else if (op >= 0x70 && op <= 0x7F) {
      if ((conditionFlags(op) & ~HostValid) != 0) return false;
    } else if (op == 0xE2) {
      writes = 1u << 1;
    } else if (op != 0xEB && op != 0xE9 && op != 0xA2 && op != 0xA3) {
      return false;
    }
    return (writes & pendingRegs(p)) == 0;
  }
  // Instruction i, inlined, sets every flag `p` records (in the decoder's sense: if its
  // own flags are left to later instructions, those set them before any place the block
  // may stop): the record need not be made. INC and DEC set all but CF, as INC and DEC do.
  bool kills(uint32_t i, const TPending& p) const {
    const TVMDecodedIns& d = B.Ops[i];
    if (slotRuns(i)) return false;
    const uint8_t op = Opcodes[i];
    if (op < 0x40 && (op & 7) < 6) return (op >> 3) != 2 && (op >> 3) != 3;
    if (op == 0x80 || op == 0x81 || op == 0x83) return d.GroupOp != 2 && d.GroupOp != 3;
    if (op >= 0x40 && op <= 0x4F) return p.Op >= 9;
    return op == 0x84 || op == 0x85 || op == 0xA8 || op == 0xA9;
  }
  // Every flag is set by instruction i + 1, which comes straight after i (nothing jumps to
  // it, and i cannot leave the block): what i does to the flags counts for nothing.
  bool overwrittenNext(uint32_t i) const {
    return i + 1 < B.Count && !Targets[i + 1] && kills(i + 1, TPending{});
  }
  // A MUL: inlined, it cannot leave the block.
  bool isMul(uint32_t i) const {
    return (Opcodes[i] == 0xF6 || Opcodes[i] == 0xF7) && B.Ops[i].GroupOp == 4 && !slotRuns(i);
  }
  // Instruction i is run by its slot whatever it is: through the memory window, or repeated.
  bool slotRuns(uint32_t i) const {
    return B.Ops[i].Fn == X.FWindowSlot || B.Ops[i].RepPrefix != 0;
  }
  // A conditional jump, LOOP or near JMP, and where it goes when taken.
  bool isJump(uint32_t i) const {
    const uint8_t op = Opcodes[i];
    return (op >= 0x70 && op <= 0x7F) || op == 0xE2 || op == 0xEB || op == 0xE9;
  }
  uint16_t jumpsTo(uint32_t i) const {
    const TVMDecodedIns& d = B.Ops[i];
    return static_cast<uint16_t>(
        d.NextIP +
        (Opcodes[i] == 0xE9 ? d.Imm16 : static_cast<uint16_t>(static_cast<int8_t>(d.Imm8))));
  }
  // The record instruction i would leave pending: an ALU instruction or INC/DEC whose flags
  // count, on a register, with an immediate or register source (or a memory one for the
  // logic instructions, whose record needs only the result).
  TPending deferrable(uint32_t i) const {
    const TVMDecodedIns& d = B.Ops[i];
    if (slotRuns(i) || d.FlagsLeft) return {};
    const uint8_t op = Opcodes[i];
    TPending p;
    p.Width = (op & 1) ? 2 : 1;
    const auto at = [this](const void* r) { return field(r); };
    if (op < 0x40 && (op & 7) < 6) {
      const int alu = op >> 3;
      if (alu == 2 || alu == 3) return {};
      if ((alu == 5 || alu == 6) && (op & 7) < 4 && d.RMRegister == d.RegOperand) return {};
      switch (op & 7) {
        case 0:
        case 1:
          if (d.RMRegister == nullptr) return {};
          p.Dest = at(d.RMRegister), p.Source = at(d.RegOperand);
          break;
        case 2:
        case 3:
          p.Dest = at(d.RegOperand);
          if (d.RMRegister != nullptr)
            p.Source = at(d.RMRegister);
          else if (alu != 1 && alu != 4 && alu != 6)
            return {};
          break;
        default: p.Dest = wordReg(0), p.Imm = p.Width == 1 ? d.Imm8 : d.Imm16; break;
      }
      p.Op = static_cast<int8_t>(alu);
    } else if (op == 0x80 || op == 0x81 || op == 0x83) {
      if (d.GroupOp == 2 || d.GroupOp == 3 || d.RMRegister == nullptr) return {};
      p.Dest = at(d.RMRegister), p.Imm = op == 0x80 ? d.Imm8 : d.Imm16;
      p.Width = op == 0x80 ? 1 : 2;
      p.Op = static_cast<int8_t>(d.GroupOp);
    } else if (op == 0x84 || op == 0x85) {
      if (d.RMRegister == nullptr) return {};
      p.Dest = at(d.RMRegister), p.Source = at(d.RegOperand), p.Op = 8;
    } else if (op == 0xA8 || op == 0xA9) {
      p.Dest = wordReg(0), p.Imm = p.Width == 1 ? d.Imm8 : d.Imm16, p.Op = 8;
    } else if (op >= 0x40 && op <= 0x4F) {
      p.Dest = wordReg(op & 7), p.Width = 2, p.Op = op >= 0x48 ? 10 : 9;
    } else {
      return {};
    }
    if (p.Op == 1 || p.Op == 4 || p.Op == 6) p.Source = -1;
    // ADD and SUB work the old value out from the result and the source, which must not
    // be the register they change.
    if ((p.Op == 0 || p.Op == 5) && p.Source >= 0 && regBit(p.Source) == regBit(p.Dest)) return {};
    return p;
  }
  // A block that jumps back to its own start with the record of an instruction near its
  // end still to be made gets the second copy of its code (DeferAt, Deferred). The host
  // code ends at the first conditional jump or LOOP (which go on to the next block when
  // not taken), else at the block's last instruction.
  void planDeferral() {
    // A jump back to the start that goes on by itself (goOn chains it).
    const auto back = [this](uint32_t i) {
      return isJump(i) && !slotRuns(i) && B.Ops[i].CycleSum >= 2 * (i + 1) &&
             jumpsTo(i) == static_cast<uint16_t>(B.Key);
    };
    for (uint32_t i = 0; i < B.Count; ++i)
      if (back(i)) SelfLoop = true, LastSelfJump = i;
    uint32_t last = 0;
    while (last + 1 < B.Count && !(Opcodes[last] >= 0x70 && Opcodes[last] <= 0x7F) &&
           Opcodes[last] != 0xE2)
      ++last;
    if (!back(last)) return;
    const uint8_t op = Opcodes[last];
    const bool jcc = op >= 0x70 && op <= 0x7F;
    for (uint32_t f = last; f-- > 0;) {
      const TPending p = deferrable(f);
      if (p.Op < 0) {
        // Only past instructions that leave any record alone.
        if (jcc || !transparent(f, TPending{})) return;
        continue;
      }
      if (jcc) {
        const uint16_t host = p.Op >= 9 ? HostArith & ~FlagCF : HostArith;
        if (f + 1 != last || (conditionFlags(op) & ~host) != 0) return;
      } else {
        for (uint32_t k = f + 1; k <= last; ++k)
          if (!transparent(k, p)) return;
      }
      DeferAt = static_cast<int32_t>(f);
      Deferred = p;
      return;
    }
  }

  void recordArith(uint8_t kind, int width, int32_t imm = -1) {
    snapshot(kind, width, imm);
    mov(dword[rbx + field(&C.FLazyMasks)], LazyMaskArith | uint32_t(LazyMaskArith) << 16);
  }
  // A logic instruction's record: SF, ZF and PF from the result in eax (all they are worked
  // out from), OF, CF and AF stored as 0.
  void recordLogic(uint8_t kind, int width) {
    const int32_t s = field(&C.FLazySnap[TVMFlags::LazySharedSlot]);
    mov(dword[rbx + field(&C.FFlags.OF)], 0);  // OF CF AF SF
    mov(dword[rbx + s + 8], eax);
    mov(dword[rbx + s + 12], kind | (width * 8) << 8);
    mov(dword[rbx + field(&C.FLazyMasks)], LazyMaskLogic | uint32_t(LazyMaskLogic) << 16);
  }

  // The host's own ADD OR AND SUB XOR (and CMP, TEST) of `a` with `b`.
  template <typename A, typename B>
  void hostAlu(int op, const A& a, const B& b) {
    switch (op) {
      case 0: add(a, b); break;
      case 1: or_(a, b); break;
      case 4: and_(a, b); break;
      case 5: sub(a, b); break;
      case 7: cmp(a, b); break;
      case 8: test(a, b); break;  // AND without the store
      default: xor_(a, b); break;
    }
  }
  // ADD OR AND SUB XOR CMP (and TEST as AND without the store) of `dest` with r9d. Left
  // to later instructions, the flags cost nothing: the host works on the operand in place.
  // The logic instructions' record needs only the result.
  void aluOp(int op, const TOperand& dest, int width, bool flags, bool test,
             const TVMDecodedIns& d) {
    const Xbyak::Reg &a = acc(width), &s = src(width);
    const uint8_t w = width == 2 ? 1 : 0;
    const bool stores = op != 7 && !test;
    // The source: r9d, or the immediate (in the signed range of the width, for xbyak).
    const int32_t imm = Immediate;
    Immediate = -1;
    const int value =
        width == 1 ? imm8(static_cast<uint8_t>(imm)) : imm16(static_cast<uint16_t>(imm));
    const auto withSource = [&](int alu, const Xbyak::Operand& to) {
      if (imm < 0)
        hostAlu(alu, to, s);
      else
        hostAlu(alu, to, value);
    };
    if ((!flags || Deferring) && cached(dest, width)) {
      // On the register's value in al or ax, stored back; it stays there for the next.
      withSource(test ? 8 : op, a);
      if (stores) mov(mem(dest, width), a);
      HostValid = HostArith;
      if (Deferring) Pend = Deferred;
      Next = {dest.Disp, width};
      return;
    }
    if (!flags || Deferring) {
      withSource(test ? 8 : op, mem(dest, width));
      HostValid = HostArith;
      if (stores && dest.Memory) storeCheck(d, width);
      if (Deferring) Pend = Deferred;
      return;
    }
    const bool logic = op == 1 || op == 4 || op == 6;
    if (logic) {
      movzx(eax, mem(dest, width));
      withSource(op, a);
      HostValid = HostArith;
      recordLogic(op == 1 ? okOr8 + w : op == 4 ? okAnd8 + w : okXor8 + w, width);
      if (!stores) return;
      mov(mem(dest, width), a);
      if (dest.Memory) storeCheck(d, width);
      return;
    }
    movzx(r8d, mem(dest, width));
    mov(eax, r8d);
    withSource(op == 7 ? 5 : op, a);
    HostValid = HostArith;
    recordArith(op == 0 ? okAdd8 + w : op == 5 ? okSub8 + w : okCmp8 + w, width, imm);
    if (!stores) return;
    mov(mem(dest, width), a);
    if (dest.Memory) storeCheck(d, width);
  }
  void loadSource(const TOperand& o, int width) {
    if (cached(o, width))
      movzx(r9d, acc(width));
    else
      movzx(r9d, mem(o, width));
  }

  bool emitIns(uint32_t i, uint8_t op);
  void emitCopy();
  const TVMDecodedIns* zeroExtends(uint32_t i);
};

bool TBlockCode::emitIns(uint32_t i, uint8_t op) {
  const TVMDecodedIns& d = B.Ops[i];
  const bool flags = !d.FlagsLeft;
  const int width = (op & 1) ? 2 : 1;
  // ---- ALU: ADD OR AND SUB XOR CMP in the six forms, and the immediate groups ----
  if (op < 0x40 && (op & 7) < 6) {
    const int alu = op >> 3;
    if (alu == 2 || alu == 3) return false;  // ADC, SBB read CF
    // XOR or SUB of a register with itself: 0, whatever it held.
    if ((alu == 5 || alu == 6) && (op & 7) < 4 && d.RMRegister == d.RegOperand) {
      const TOperand e = rmOperand(d);  // the register, for the diagnostic trace as well
      if (!flags) {
        mov(mem(e, width), 0);
        HostValid = 0;
        return true;
      }
      xor_(eax, eax);  // the host's flags of a 0 result with OF and CF clear
      mov(mem(e, width), acc(width));
      HostValid = HostArith;
      if (!flags) return true;
      if (alu == 6) {
        recordLogic(okXor8 + (width == 2), width);
        return true;
      }
      mov(r8d, eax);
      mov(r9d, eax);
      recordArith(okSub8 + (width == 2), width);
      return true;
    }
    switch (op & 7) {
      case 0:
      case 1: {
        const TOperand e = rmOperand(d);
        loadSource({false, field(d.RegOperand)}, width);
        aluOp(alu, e, width, flags, false, d);
        return true;
      }
      case 2:
      case 3: loadSource(rmOperand(d), width); break;
      default: Immediate = width == 1 ? d.Imm8 : d.Imm16; break;
    }
    const TOperand dest{false, (op & 7) >= 4 ? wordReg(0) : field(d.RegOperand)};
    aluOp(alu, dest, width, flags, false, d);
    return true;
  }
  if (op == 0x80 || op == 0x81 || op == 0x83) {
    if (d.GroupOp == 2 || d.GroupOp == 3) return false;
    const TOperand e = rmOperand(d);
    Immediate = op == 0x80 ? d.Imm8 : d.Imm16;
    aluOp(d.GroupOp, e, width, flags, false, d);
    return true;
  }
  if (op == 0x84 || op == 0x85) {  // TEST Eb,Gb / Ev,Gv
    const TOperand e = rmOperand(d);
    loadSource({false, field(d.RegOperand)}, width);
    aluOp(4, e, width, flags, true, d);
    return true;
  }
  if (op == 0xA8 || op == 0xA9) {  // TEST AL,Ib / AX,Iv
    Immediate = width == 1 ? d.Imm8 : d.Imm16;
    aluOp(4, {false, wordReg(0)}, width, flags, true, d);
    return true;
  }
  // ---- INC and DEC of a word register ----
  if (op >= 0x40 && op <= 0x4F) {
    const int32_t reg = wordReg(op & 7);
    const bool down = op >= 0x48;
    if (!flags || Deferring) {
      if (down)
        dec(word[rbx + reg]);
      else
        inc(word[rbx + reg]);
      HostValid = HostArith & ~FlagCF;
      if (Deferring) Pend = Deferred;
      return true;
    }
    keepCarry();
    movzx(r8d, word[rbx + reg]);
    mov(eax, r8d);
    if (down)
      dec(ax);
    else
      inc(ax);
    mov(word[rbx + reg], ax);
    HostValid = HostArith & ~FlagCF;
    mov(r9d, 1);
    snapshot(down ? okSub16 : okAdd16, 2);
    mov(dword[rbx + field(&C.FLazyMasks)], ecx);
    return true;
  }
  // ---- shifts and rotates by 1 (not through CF) ----
  if (op == 0xD0 || op == 0xD1) {
    const uint8_t kind = d.GroupOp;
    if (kind == shRCL || kind == shRCR || kind == shUnhandled) return false;
    const bool shift = kind >= shSHL;
    const uint16_t written = FlagCF | FlagOF | (shift ? FlagSF | FlagZF | FlagPF : 0);
    if (flags) and_(word[rbx + field(&C.FLazyPending)], static_cast<int16_t>(~written));
    const TOperand e = rmOperand(d);
    const auto shiftBy1 = [this, kind](const Xbyak::Operand& o) {
      switch (kind) {
        case shROL: rol(o, 1); break;
        case shROR: ror(o, 1); break;
        case shSHL: shl(o, 1); break;
        case shSHR: shr(o, 1); break;
        default: sar(o, 1); break;
      }
    };
    if (!flags && cached(e, width)) {
      const Xbyak::Reg& a = acc(width);
      shiftBy1(a);
      mov(mem(e, width), a);
      HostValid = written;
      Next = {e.Disp, width};
      return true;
    }
    if (!flags) {
      shiftBy1(mem(e, width));
      HostValid = written;
      if (e.Memory) storeCheck(d, width);
      return true;
    }
    movzx(eax, mem(e, width));
    const Xbyak::Reg& a = acc(width);
    shiftBy1(a);
    setc(byte[rbx + field(&C.FFlags.CF)]);
    seto(byte[rbx + field(&C.FFlags.OF)]);
    if (shift) {
      sets(byte[rbx + field(&C.FFlags.SF)]);
      setz(byte[rbx + field(&C.FFlags.ZF)]);
      setp(byte[rbx + field(&C.FFlags.PF)]);
    }
    HostValid = written;
    mov(mem(e, width), a);
    if (e.Memory) storeCheck(d, width);
    return true;
  }
  // ---- MUL and DIV (a divisor of 0, or a quotient too wide, is called out) ----
  if ((op == 0xF6 || op == 0xF7) && (d.GroupOp == 4 || d.GroupOp == 6)) {
    const TOperand e = rmOperand(d);
    const int32_t axAt = wordReg(0), dxAt = wordReg(2);
    if (d.GroupOp == 4) {
      if (width == 1) {
        mov(al, byte[rbx + axAt]);
        mul(mem(e, 1));
        mov(word[rbx + axAt], ax);
      } else {
        mov(ax, word[rbx + axAt]);
        mul(mem(e, 2));
        mov(word[rbx + axAt], ax);
        mov(word[rbx + dxAt], dx);
      }
      // CF and OF set, the others as they were; unless the next instruction sets them all.
      if (!overwrittenNext(i)) {
        setc(byte[rbx + field(&C.FFlags.CF)]);
        seto(byte[rbx + field(&C.FFlags.OF)]);
        and_(word[rbx + field(&C.FLazyPending)], static_cast<int16_t>(~(FlagCF | FlagOF)));
      }
    } else {
      Xbyak::Label &slow = label(), &back = label();
      if (width == 1) {
        movzx(ecx, mem(e, 1));
        movzx(eax, word[rbx + axAt]);
        movzx(edx, ah);
        cmp(edx, ecx);
        jae(slow, T_NEAR);
        div(cl);
        mov(word[rbx + axAt], ax);
      } else {
        movzx(ecx, mem(e, 2));
        movzx(edx, word[rbx + dxAt]);
        cmp(edx, ecx);
        jae(slow, T_NEAR);
        movzx(eax, word[rbx + axAt]);
        div(cx);
        mov(word[rbx + axAt], ax);
        mov(word[rbx + dxAt], dx);
      }
      // As the block's last instruction: on to the instruction after it, or, where its slot
      // ran it (a divide error may have entered interrupt 0), from CS:IP as the slot left
      // it.
      if (i + 1u == B.Count) {
        HostValid = 0;
        goOn(i, d.NextIP, 0);
        Ended = true;
        cold([this, &slow, i] {
          L(slow);
          callOut(i);
          goOn(i, -1);
        });
        return true;
      }
      L(back);
      callOutFrom(slow, back, i);
    }
    HostValid = 0;
    return true;
  }
  // ---- moves ----
  if (op >= 0x88 && op <= 0x8B) {
    const TOperand e = rmOperand(d), g{false, field(d.RegOperand)};
    const bool toRM = op <= 0x89;
    const TOperand &from = toRM ? g : e, &to = toRM ? e : g;
    if (!cached(from, width)) mov(acc(width), mem(from, width));
    mov(mem(to, width), acc(width));
    if (to.Memory)
      storeCheck(d, width);
    else
      Next = {to.Disp, width};
    return true;
  }
  if (op >= 0xB0 && op <= 0xBF) {
    if (op < 0xB8)
      mov(byte[rbx + byteReg(op & 7)], imm8(d.Imm8));
    else
      mov(word[rbx + wordReg(op & 7)], imm16(d.Imm16));
    return true;
  }
  if (op == 0xC6 || op == 0xC7) {
    const TOperand e = rmOperand(d);
    if (width == 1)
      mov(mem(e, 1), imm8(d.Imm8));
    else
      mov(mem(e, 2), imm16(d.Imm16));
    if (e.Memory) storeCheck(d, width);
    return true;
  }
  if (op >= 0xA0 && op <= 0xA3) {  // MOV AL/AX with a direct address
    address(d);
    const TOperand m{true, 0}, a{false, wordReg(0)};
    const bool toMemory = op >= 0xA2;
    mov(acc(width), mem(toMemory ? a : m, width));
    mov(mem(toMemory ? m : a, width), acc(width));
    if (toMemory) storeCheck(d, width);
    return true;
  }
  if (op == 0x8D) {  // LEA Gv,M
    if (d.RMRegister != nullptr) return false;
    address(d);  // for the diagnostic trace, as the slot forms it
    const bool base = inRegisters(d.Base), index = inRegisters(d.Index);
    mov(eax, d.Disp);
    if (base) add(ax, word[rbx + field(d.Base)]);
    if (index) add(ax, word[rbx + field(d.Index)]);
    mov(word[rbx + field(d.RegOperand)], ax);
    HostValid = 0;
    return true;
  }
  // ---- the stack ----
  if ((op >= 0x50 && op <= 0x5F) && (op & 7) != 4) {
    const int32_t reg = wordReg(op & 7);
    const int32_t sp = field(&C.FVMRegister.sp);
    movzx(r10d, word[rbx + field(&C.FVMRegister.ss)]);
    shl(r10d, 4);
    movzx(ecx, word[rbx + sp]);
    if (op < 0x58) {
      sub(cx, 2);
      mov(word[rbx + sp], cx);
      add(r10d, ecx);
      movzx(eax, word[rbx + reg]);
      mov(word[r12 + r10], ax);
      storeCheck(d, 2, true);
    } else {
      add(r10d, ecx);
      movzx(eax, word[r12 + r10]);
      add(cx, 2);
      mov(word[rbx + sp], cx);
      mov(word[rbx + reg], ax);
    }
    HostValid = 0;
    return true;
  }
  // ---- jumps ----
  if (op >= 0x70 && op <= 0x7F) {
    // Only right after an instruction whose host flags are the guest's.
    if ((conditionFlags(op) & ~HostValid) != 0) return false;
    using J = void (Xbyak::CodeGenerator::*)(const Xbyak::Label&, LabelType);
    static constexpr J jumps[16] = {
        &Xbyak::CodeGenerator::jo,  &Xbyak::CodeGenerator::jno, &Xbyak::CodeGenerator::jb,
        &Xbyak::CodeGenerator::jnb, &Xbyak::CodeGenerator::jz,  &Xbyak::CodeGenerator::jnz,
        &Xbyak::CodeGenerator::jbe, &Xbyak::CodeGenerator::ja,  &Xbyak::CodeGenerator::js,
        &Xbyak::CodeGenerator::jns, &Xbyak::CodeGenerator::jp,  &Xbyak::CodeGenerator::jnp,
        &Xbyak::CodeGenerator::jl,  &Xbyak::CodeGenerator::jge, &Xbyak::CodeGenerator::jle,
        &Xbyak::CodeGenerator::jg};
    jumpWhen(jumps[op - 0x70], i, jumpsTo(i), takenClocks(op));
    return true;
  }
  if (op == 0xE2) {  // LOOP
    sub(word[rbx + wordReg(1)], 1);
    HostValid = 0;
    jumpWhen(&Xbyak::CodeGenerator::jnz, i, jumpsTo(i), takenClocks(op));
    return true;
  }
  if (op == 0xEB || op == 0xE9) {  // JMP short, near: the block's end
    goOn(i, jumpsTo(i), 0);
    Ended = true;
    return true;
  }
  // ---- strings, one element (a repeated one is called out) ----
  if (op >= 0xA4 && op <= 0xAD && op != 0xA6 && op != 0xA7 && op != 0xA8 && op != 0xA9) {
    const int size = width;
    const bool load = op <= 0xA5 || op >= 0xAC, store = op <= 0xAB;
    // Downward (DF set), the slot does it and the block is left after it: on the straight
    // path DF stays clear until something is called out.
    if (!DFClear) {
      Xbyak::Label& down = label();
      cmp(byte[rbx + field(&C.FFlags.DF)], 0);
      jne(down, T_NEAR);
      cold([this, &down, i, &d] {
        L(down);
        callOut(i);
        leavePast(d);
      });
      DFClear = true;
    }
    if (load) {
      movzx(ecx, word[rbx + field(&C.FVMRegister.si)]);
      linear(d.Seg, ecx);
      mov(acc(size), size == 1 ? byte[r12 + r10] : word[r12 + r10]);
      add(word[rbx + field(&C.FVMRegister.si)], size);
    } else {
      mov(acc(size), size == 1 ? byte[rbx + wordReg(0)] : word[rbx + wordReg(0)]);
    }
    if (store) {
      movzx(r10d, word[rbx + field(&C.FVMRegister.es)]);
      shl(r10d, 4);
      movzx(edx, word[rbx + field(&C.FVMRegister.di)]);
      add(r10d, edx);
      if (size == 1)
        mov(byte[r12 + r10], al);
      else
        mov(word[r12 + r10], ax);
      add(word[rbx + field(&C.FVMRegister.di)], size);
      storeCheck(d, size);
    } else if (size == 1) {
      mov(byte[rbx + wordReg(0)], al);
      Next = {wordReg(0), 1};
    } else {
      mov(word[rbx + wordReg(0)], ax);
      Next = {wordReg(0), 2};
    }
    HostValid = 0;
    return true;
  }
  return false;
}

void TBlockCode::emitBlock() {
  prologue();
  if (getSize() != PrologueBytes) throw Xbyak::Error(Xbyak::ERR_INTERNAL);
  const uint8_t* code = reinterpret_cast<const uint8_t*>(B.Code);
  uint32_t offset = 0;
  for (uint32_t i = 0; i < B.Count; ++i) {
    const uint8_t* p = code + offset;
    while (DeCodeForms[*p] == TVMDeCodeForm::Prefix) ++p;
    Opcodes[i] = *p;
    offset += B.Ops[i].Length;
  }
  Steady = true;
  for (uint32_t i = 0; i < B.Count; ++i)
    if (B.Ops[i].CycleSum - (i > 0 ? B.Ops[i - 1].CycleSum : 0) < 2) Steady = false;
  for (uint32_t i = 0; i < B.Count; ++i) {
    const uint8_t op = Opcodes[i];
    if ((op >= 0x70 && op <= 0x7F) || op == 0xE2)
      if (const int32_t k = jumpTarget(i, jumpsTo(i)); k >= 0) Targets[k] = true;
  }
  planDeferral();
  L(Top);
  emitCopy();
  if (SelfLoop) {
    L(LoopTop);
    Pend = Deferred;
    InLoopCopy = true;
    emitCopy();
  }
  // A cold path may add more of them.
  for (size_t k = 0; k < Cold.size(); ++k) {
    const std::function<void()> emit = std::move(Cold[k]);
    emit();
  }
}

// Instructions i and i + 1 set a word register to a byte, zero-extended: a move into its
// low half and a clearing of its high half (XOR or SUB with itself, flags left to later
// instructions), in either order, as in MOV BL,AL / XOR BH,BH. Stored as one word, so that
// a word read of the register that follows is not held up waiting for two byte stores.
// The byte's operand (a register of the file or memory), else null.
const TVMDecodedIns* TBlockCode::zeroExtends(uint32_t i) {
  if (i + 1 >= B.Count || Targets[i + 1]) return nullptr;
  const auto clears = [this](uint32_t k) {
    const TVMDecodedIns& d = B.Ops[k];
    const uint8_t op = Opcodes[k];
    return (op == 0x30 || op == 0x32 || op == 0x28 || op == 0x2A) && d.FlagsLeft && !slotRuns(k) &&
           d.RMRegister == d.RegOperand;
  };
  const auto moves = [this](uint32_t k) -> const uint8_t* {
    const TVMDecodedIns& d = B.Ops[k];
    if (slotRuns(k)) return nullptr;
    if (Opcodes[k] == 0x8A) return d.RegOperand;
    if (Opcodes[k] == 0x88 && d.RMRegister != nullptr) return d.RMRegister;
    return nullptr;
  };
  uint32_t mov = i, clear = i + 1;
  if (!clears(clear)) std::swap(mov, clear);
  const uint8_t* low = moves(mov);
  if (low == nullptr || !clears(clear) || !inRegisters(low)) return nullptr;
  const int32_t at = field(low) - field(&C.FVMRegister);
  if (at % 4 != 0 || at >= 16 || field(B.Ops[clear].RegOperand) != field(low) + 1) return nullptr;
  // The byte moved must not be the one cleared first.
  const TVMDecodedIns& m = B.Ops[mov];
  const uint8_t* source = Opcodes[mov] == 0x8A ? m.RMRegister : m.RegOperand;
  if (clear == i && source == B.Ops[clear].RegOperand) return nullptr;
  return &m;
}

void TBlockCode::emitCopy() {
  // The way back to the start passes no call out.
  DFClear = InLoopCopy && FirstHotCallOut > LastSelfJump;
  Ended = false;
  HostValid = 0;
  TracePending = InLoopCopy ? LoopTrace : nullptr;
  const uint32_t last = B.Count - 1u;
  for (uint32_t i = 0; i < B.Count; ++i) InsLabels[i] = &label();
  Next = {};
  for (uint32_t i = 0; i < B.Count; ++i) {
    const TVMDecodedIns& d = B.Ops[i];
    // What the last instruction left in al or ax, unless code comes in between.
    const TCached carried = Next;
    const size_t before = getSize();
    Next = {};
    Cache = {};
    if (Targets[i]) {
      // Reached by a jump as well: nothing left for later.
      storeTrace();
      TracePending = nullptr;
      flush();
      HostValid = 0;
      DFClear = false;
      L(*InsLabels[i]);
    }
    if (Pend.Op >= 0) {
      if (kills(i, Pend) || (isMul(i) && overwrittenNext(i)))
        Pend = {};
      else if (!transparent(i, Pend))
        flush();
    }
    if (getSize() == before && !Targets[i]) Cache = carried;
    if (const TVMDecodedIns* m = zeroExtends(i)) {
      // Both ran; the record still pending (if the clearing comes second, it sets all).
      if (Pend.Op >= 0 && !kills(i + 1, Pend) && !transparent(i + 1, Pend)) flush();
      if (Opcodes[i] != 0x8A && Opcodes[i] != 0x88) Pend = {};
      const bool fromRM = Opcodes[m - B.Ops] == 0x8A;
      const TOperand from = fromRM ? rmOperand(*m) : TOperand{false, field(m->RegOperand)};
      if (cached(from, 1))
        movzx(eax, al);
      else
        movzx(eax, mem(from, 1));
      const int32_t to = field(fromRM ? m->RegOperand : m->RMRegister);
      mov(word[rbx + to], ax);
      Next = {to, 2};
      if (Pend.Op >= 0 && kills(i + 1, Pend)) Pend = {};
      TracePending = m == &d ? B.Ops[i + 1].RMRegister : m->RMRegister;
      HostValid = 0;
      IPSet = false;
      ++i;
      continue;
    }
    // Through the memory window, or repeated: the slot does it.
    IPSet = false;
    Deferring = static_cast<int32_t>(i) == DeferAt;
    if (slotRuns(i) || !emitIns(i, Opcodes[i])) {
      flush();
      if (!InLoopCopy) FirstHotCallOut = std::min(FirstHotCallOut, i);
      DFClear = false;
      callOut(i);
      IPSet = true;
    }
    Deferring = false;
    if (Ended) return;  // a conditional jump or LOOP went on to the next block
  }
  {
    // A jump, call, return or interrupt that its slot ran leaves CS:IP where it goes on;
    // else the block goes on past its last instruction.
    // A near CALL always goes to its target (a store into the block's own code has left).
    if (B.Ops[B.Count].Fn == X.FCachedStop[0] && IPSet && Opcodes[last] == 0xE8)
      goOn(last, static_cast<uint16_t>(B.Ops[last].NextIP + B.Ops[last].Imm16), 0);
    else if (B.Ops[B.Count].Fn == X.FCachedStop[0] && IPSet)
      goOn(last, -1);
    else
      goOn(last, B.Ops[last].NextIP, 0);
  }
}

}  // namespace

TVMTranslator::TVMTranslator(TVMCentreProcessorUnit& cpu)
    : FCPU(cpu), FCallOuts(std::make_unique<TVMDecodedIns[]>(CallOutSlots)) {
  void* cache = mmap(nullptr, MappedBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (cache == MAP_FAILED) throw std::bad_alloc();
  FCache = static_cast<uint8_t*>(cache);
  if (mprotect(FCache + CacheBytes, MappedBytes - CacheBytes, PROT_READ | PROT_WRITE) != 0) {
    munmap(FCache, MappedBytes);
    throw std::bad_alloc();
  }
  FLinks = reinterpret_cast<TLink*>(FCache + CacheBytes);
}

TVMTranslator::~TVMTranslator() {
  munmap(FCache, MappedBytes);
}

bool TVMTranslator::translate(TVMBlock& b) {
  if (!hasRoom() || b.Count == 0) return false;
  uint8_t* at = FCache + FUsed;
  if (mprotect(FCache, CacheBytes, PROT_READ | PROT_WRITE) != 0) return false;
  bool made = false;
  size_t size = 0;
  try {
    TBlockCode code(MaxBlockCode, at, FCPU, b, FCallOuts.get() + FCallOutsUsed,
                    FLinks + FLinksUsed);
    code.emitBlock();
    size = code.getSize();
    FCallOutsUsed += code.callOutsTaken();
    FLinksUsed += code.linksTaken();
    made = true;
  } catch (const Xbyak::Error&) {
    ++FErrors;  // a fault of the generator: the block runs its slots
  }
  mprotect(FCache, CacheBytes, PROT_READ | PROT_EXEC);
  if (!made) return false;
  FUsed += (size + 63) & ~size_t(63);
  ++FTranslated;
  b.Interpreted = b.Ops[0].Fn;
  b.Ops[0].Fn = reinterpret_cast<TVMCachedHandler>(at);
  return true;
}

#endif

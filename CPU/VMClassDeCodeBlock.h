// TVMDeCodeBlock: the processor's front end. It positions the fetch pointer at CS:IP, sorts
// each opcode into its decode form, fills the per-instruction operand fields the handlers
// read, advances IP past the instruction, and runs the loop of the processor thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMDecodedBlock.h"
#include "VMClassHardware.h"
#include "VMClassMainBoard.h"

class TVMExecuteCodeBlock;

// How the bytes after an opcode are laid out; one form per opcode and processor model
// (deCodeFormOf, DeCodeFormsOf).
enum class TVMDeCodeForm : uint8_t {
  Refused,     // 8086: 0F 60-6F C0 C1 C8 C9 D6 F1, not implemented
  Invalid,     // 80186: 0F 63-67 D6 F1, undefined: interrupt 6
  OneByte,     // nothing follows the opcode
  TwoByte,     // D4 D5 D8-DF: one byte follows and is not used
  ModRM,       // Eb/Ev with Gb/Gv; FIsWord = opcode bit 0
  ModRMWord,   // C4: as C5, always 16-bit
  AccImm,      // AL,Ib or AX,Iw
  ImmGroup,    // 80-83
  UnaryGroup,  // F6 F7: immediate only for /0
  Group,       // D0-D3 FE FF
  Param8,      // Jcc, LOOP family, INT n, IN/OUT with a port, JMP rel8
  Param16,     // C2 CA E8 E9
  FarPtr,      // 9A EA
  MovImmRM,    // C6 C7
  SegMove,     // 8C 8E
  AccDirect,   // A0-A3
  MovImmReg,   // B0-BF
  Prefix,      // 26 2E 36 3E F0 F2 F3
  ModRMImm,    // 80186 69 6B: Gv,Ev with Iw (69) or Ib sign-extended (6B)
  ShiftImm,    // 80186 C0 C1: grp2 Eb/Ev,Ib
  Enter,       // 80186 C8: Iw (frame size), Ib (nesting level)
};

// The opcodes the 80186 added, and the forms they have there.
constexpr bool is186Opcode(uint8_t op) {
  return op == 0x60 || op == 0x61 || op == 0x62 || op == 0x68 || op == 0x69 || op == 0x6A ||
         op == 0x6B || (op >= 0x6C && op <= 0x6F) || op == 0xC0 || op == 0xC1 || op == 0xC8 ||
         op == 0xC9;
}
constexpr TVMDeCodeForm deCodeForm186Of(uint8_t op) {
  using F = TVMDeCodeForm;
  switch (op) {
    case 0x62: return F::ModRMWord;  // BOUND Gv,Ma
    case 0x68: return F::Param16;    // PUSH Iw
    case 0x6A: return F::Param8;     // PUSH Ib
    case 0x69:
    case 0x6B: return F::ModRMImm;  // IMUL Gv,Ev,I
    case 0xC0:
    case 0xC1: return F::ShiftImm;
    case 0xC8: return F::Enter;
    default: return F::OneByte;  // PUSHA POPA INS OUTS LEAVE
  }
}

constexpr TVMDeCodeForm deCodeFormOf8086(uint8_t op) {
  using F = TVMDeCodeForm;
  if (op == 0x0F || (op >= 0x60 && op <= 0x6F) || op == 0xC0 || op == 0xC1 || op == 0xC8 ||
      op == 0xC9 || op == 0xD6 || op == 0xF1)
    return F::Refused;
  if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0xF0 || op == 0xF2 ||
      op == 0xF3)
    return F::Prefix;
  if (op < 0x40) {
    switch (op & 7) {
      case 0:
      case 1:
      case 2:
      case 3: return F::ModRM;
      case 4:
      case 5: return F::AccImm;
      default: return F::OneByte;  // PUSH/POP seg, DAA, DAS, AAA, AAS
    }
  }
  if (op < 0x60) return F::OneByte;
  if (op >= 0x70 && op <= 0x7F) return F::Param8;
  if (op >= 0x80 && op <= 0x83) return F::ImmGroup;
  if (op == 0x8C || op == 0x8E) return F::SegMove;
  if ((op >= 0x84 && op <= 0x8B) || op == 0x8D || op == 0x8F || op == 0xC5) return F::ModRM;
  if (op == 0x9A || op == 0xEA) return F::FarPtr;
  if (op >= 0x90 && op <= 0x9F) return F::OneByte;
  if (op >= 0xA0 && op <= 0xA3) return F::AccDirect;
  if (op == 0xA8 || op == 0xA9) return F::AccImm;
  if (op >= 0xA4 && op <= 0xAF) return F::OneByte;
  if (op >= 0xB0 && op <= 0xBF) return F::MovImmReg;
  if (op == 0xC2 || op == 0xCA || op == 0xE8 || op == 0xE9) return F::Param16;
  if (op == 0xC4) return F::ModRMWord;
  if (op == 0xC6 || op == 0xC7) return F::MovImmRM;
  if (op == 0xCD || (op >= 0xE0 && op <= 0xE7) || op == 0xEB) return F::Param8;
  if (op == 0xD4 || op == 0xD5 || (op >= 0xD8 && op <= 0xDF)) return F::TwoByte;
  if ((op >= 0xD0 && op <= 0xD3) || op == 0xFE || op == 0xFF) return F::Group;
  if (op == 0xF6 || op == 0xF7) return F::UnaryGroup;
  return F::OneByte;  // C3 CB CC CE CF D7 EC-EF F4 F5 F8-FD
}

// The form an opcode's handler is compiled for: the 80186's for the opcodes it added,
// the 8086's for the rest.
constexpr TVMDeCodeForm deCodeFormOf(uint8_t op) {
  return is186Opcode(op) ? deCodeForm186Of(op) : deCodeFormOf8086(op);
}

// The form of every opcode byte on one model, indexed by the byte. On the 80186 the
// opcodes it leaves undefined raise interrupt 6.
constexpr std::array<TVMDeCodeForm, 256> deCodeFormsOf(TVMCpuModel model) {
  std::array<TVMDeCodeForm, 256> forms{};
  for (int op = 0; op < 256; ++op) {
    const auto b = static_cast<uint8_t>(op);
    forms[op] = deCodeFormOf8086(b);
    if (model == TVMCpuModel::I80186 && forms[op] == TVMDeCodeForm::Refused)
      forms[op] = is186Opcode(b) ? deCodeForm186Of(b) : TVMDeCodeForm::Invalid;
  }
  return forms;
}
inline constexpr auto DeCodeForms = deCodeFormsOf(TVMCpuModel::I8086);
inline constexpr auto DeCodeForms186 = deCodeFormsOf(TVMCpuModel::I80186);

// Instructions that may set the attention byte for the loop to act on right after them:
// segment loads (the interrupt shadow), STI and POPF (interrupts and the trap flag), and
// the group fields that halt the processor.
constexpr bool mayLookUp(uint8_t op, uint8_t reg) {
  switch (op) {
    case 0x07:
    case 0x17:
    case 0x1F:
    case 0x8E:
    case 0x9D:
    case 0xFB: return true;
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3: return reg == 6;
    case 0xF6:
    case 0xF7: return reg == 1;
    case 0xFE: return reg >= 2;
    case 0xFF: return reg == 7;
    default: return false;
  }
}

// The arithmetic flags (OF SF ZF AF PF CF) an instruction reads, and those it always
// writes, for finding records that nothing reads. Anything not named here counts as
// reading all of them and writing none, which keeps every record before it.
struct TFlagUse {
  uint16_t Reads, Writes;
};
constexpr uint16_t AllArith = LazyMaskArith;
constexpr uint16_t ShiftWrites = FlagCF | FlagOF | FlagSF | FlagZF | FlagPF;

constexpr TFlagUse flagUseOf(uint8_t op, uint8_t reg) {
  // What may make the loop look up right after it counts as reading every flag, so that
  // no flag left unset spans a place where the block may stop.
  if (mayLookUp(op, reg)) return {AllArith, 0};
  if (op < 0x40 && (op & 7) < 6) {
    const uint8_t alu = op >> 3;  // ADC and SBB read CF
    return {static_cast<uint16_t>(alu == 2 || alu == 3 ? FlagCF : 0), AllArith};
  }
  if (op >= 0x40 && op <= 0x4F) return {0, LazyMaskIncDec};
  if (op >= 0x80 && op <= 0x83)
    return {static_cast<uint16_t>(reg == 2 || reg == 3 ? FlagCF : 0), AllArith};
  switch (op) {
    case 0x84:
    case 0x85:
    case 0xA8:
    case 0xA9: return {0, AllArith};  // TEST
    case 0xFE:
    case 0xFF:
      if (reg <= 1) return {0, LazyMaskIncDec};
      if (op == 0xFF && reg <= 6) return {0, 0};  // CALL, JMP, PUSH
      return {AllArith, 0};                       // unhandled: it halts here
    case 0xD0:
    case 0xD1:
      if (reg <= 1) return {0, FlagCF | FlagOF};       // ROL, ROR
      if (reg <= 3) return {FlagCF, FlagCF | FlagOF};  // RCL, RCR
      if (reg == 6) return {AllArith, 0};              // unhandled: it halts here
      return {0, ShiftWrites};                         // SHL, SHR, SAR
    case 0xD2:
    case 0xD3: return {reg == 6 ? AllArith : FlagCF, 0};  // by CL: none when CL = 0
    case 0xF6:
    case 0xF7: return {static_cast<uint16_t>(reg == 1 ? AllArith : 0), 0};
    default: break;
  }
  // Instructions that neither read nor write the arithmetic flags.
  if ((op >= 0x86 && op <= 0x8F && op != 0x8E) || (op >= 0x50 && op <= 0x5F) ||
      (op >= 0x91 && op <= 0x99) || (op >= 0xA0 && op <= 0xA5) || (op >= 0xAA && op <= 0xAD) ||
      (op >= 0xB0 && op <= 0xBF) || op == 0x90 || op == 0xC4 || op == 0xC5 || op == 0xC6 ||
      op == 0xC7 || op == 0xD7 || (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) ||
      op == 0x06 || op == 0x0E || op == 0x16 || op == 0x1E || op == 0xFA || op == 0xFC ||
      op == 0xFD || op == 0xE8 || op == 0xE9 || op == 0xEA || op == 0xEB || op == 0xC2 ||
      op == 0xC3)
    return {0, 0};
  return {AllArith, 0};
}

// Where an opcode may store into guest memory: through a memory operand (`memory`), to the
// stack, or at ES:DI, whatever the operand.
constexpr TVMStoreKind storeKindOf(uint8_t op, uint8_t reg, bool memory, uint8_t repPrefix) {
  switch (op) {
    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E:
    case 0x9C:  // PUSH segment, PUSHF
    case 0x9A:
    case 0xE8:  // CALL
    case 0xCC:
    case 0xCE: return StoresStack;     // INT 3, INTO
    case 0xCD: return StoresAnywhere;  // INT n: a device service may store anywhere
    case 0xA4:
    case 0xA5:
    case 0xAA:
    case 0xAB: return repPrefix != 0 ? StoresAnywhere : StoresString;  // MOVS, STOS
    case 0xA2:
    case 0xA3: return StoresOperand;  // MOV moffs, AL/AX
    default: break;
  }
  switch (op) {  // the 80186's
    case 0x60:
    case 0x62:  // BOUND: interrupt 5
    case 0x68:
    case 0x6A: return StoresStack;     // PUSHA, PUSH immediate
    case 0xC8: return StoresAnywhere;  // ENTER: the frame's copies of BP, the new frame
    case 0x6C:
    case 0x6D: return repPrefix != 0 ? StoresAnywhere : StoresString;  // INS
    case 0xC0:
    case 0xC1: return memory ? StoresOperand : StoresNothing;
    default: break;
  }
  if (op >= 0x50 && op <= 0x57) return StoresStack;                          // PUSH reg
  if (op == 0xFF && (reg == 2 || reg == 3 || reg == 6)) return StoresStack;  // CALL, PUSH Ev
  if ((op == 0xF6 || op == 0xF7) && reg >= 6) return StoresStack;            // divide error: INT 0
  if (!memory) return StoresNothing;
  if (op < 0x40) return (op & 7) < 2 && (op >> 3) != 7 ? StoresOperand : StoresNothing;
  if (op >= 0x80 && op <= 0x83) return reg != 7 ? StoresOperand : StoresNothing;
  switch (op) {
    case 0x86:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8C:
    case 0x8F:
    case 0xC6:
    case 0xC7:
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
    case 0xFE:
    case 0xFF: return StoresOperand;
    case 0xF6:
    case 0xF7: return reg == 2 || reg == 3 ? StoresOperand : StoresNothing;  // NOT, NEG
    default: return StoresNothing;
  }
}

// The operand fields that decoding one instruction fills and its handler reads. The
// decoder keeps a set of its own (filled by deCodeInsStuff); the decode-and-execute
// entries of the opcode table decode into a local set, which the compiler keeps in
// registers instead of memory.
struct TVMOperands {
  uint8_t* FEffectiveAddr = nullptr;
  uint8_t* FRegOperand = nullptr;
  uint16_t* FSegOperand = nullptr;
  uint8_t FImm8 = 0;
  uint16_t FImm16 = 0;
  uint8_t FParam8 = 0;
  uint16_t FParam16 = 0;
  uint16_t FParamSeg = 0;
  uint8_t FGroupOp = 0;
  int32_t FEffectiveSeg = 0;
  bool FIsWord = false;
};

class TVMDeCodeBlock : public TVMHardware, public TVMOperands {
 public:
  explicit TVMDeCodeBlock(TVMCentreProcessorUnit* cpu);

  void setExecuteBlock(TVMExecuteCodeBlock* block) { FVMExecuteBlock = block; }
  void startDeCode();
  void stopDeCode() { FVMCPU->requestStop(); }
  // The processor thread's loop: one instruction at a time until FStop is found set before
  // an instruction, or an unhandled case has halted the processor.
  void runDeCode();
  // The same loop, bounded, for tests and tools that must drive exactly what the program
  // runs: it ends once at least `limit` instructions ran (blocks run whole), when a HLT
  // would wait, or on a stop or halt. Returns how many instructions ran; step() as many
  // times gives the same state. A stop request left from before is forgotten; a halted
  // processor runs nothing.
  uint64_t runLoop(uint64_t limit);

  void prepareIns() {
    const TVMRegister& r = FVMCPU->FVMRegister;
    FInsPointer = FVMMemory + r.cs * 16 + r.ip;
    clearPrefixes();
  }
  void chooseHandler();
  // Decodes the instruction at FInsPointer without running it (prefixes are recorded on
  // the way). A refused opcode is reported and halts the processor; returns false then.
  bool deCodeInsStuff();

  uint8_t* deCodeEffectiveMemAddr(uint8_t modrm, const uint8_t* disp, uint32_t& dispLength) {
    return effectiveAddr(modrm, disp, dispLength, FVMCPU->FVMRegister, *this);
  }
  // The same with the register file at hand (the hot paths already hold it).
  uint16_t dataSeg(const TVMRegister& r) const {
    if (FSegPrefix == 0) [[likely]]
      return r.ds;
    return FSegPrefix == 0x26 ? r.es : FSegPrefix == 0x2E ? r.cs : FSegPrefix == 0x36 ? r.ss : r.ds;
  }
  uint16_t stackSeg(const TVMRegister& r) const {
    if (FSegPrefix == 0) [[likely]]
      return r.ss;
    return FSegPrefix == 0x26 ? r.es : FSegPrefix == 0x2E ? r.cs : FSegPrefix == 0x3E ? r.ds : r.ss;
  }
  uint16_t getDataSeg() const { return dataSeg(FVMCPU->FVMRegister); }
  uint16_t getStackSeg() const { return stackSeg(FVMCPU->FVMRegister); }
  uint8_t* getRegPointer(bool isWord, uint32_t index) const {
    return FRegPointers[isWord][index & 7];
  }
  uint16_t* getSegRegPointer(uint32_t index) const { return FSegPointers[index & 3]; }

  // Decodes the bytes after the opcode at `ins` for one form into `o` and advances IP
  // past the instruction. Used by deCodeInsStuff and, with the opcode known at compile
  // time, by the fused decode-and-execute entries of the opcode table.
  template <TVMDeCodeForm F>
  inline void deCodeForm(uint8_t op, const uint8_t* ins, TVMRegister& r, TVMOperands& o);
  // Prefix bytes from `ins` on are recorded and stepped over; returns the opcode's address.
  uint8_t* skipPrefixes(uint8_t* ins);
  // Prefixes apply to one instruction only.
  void clearPrefixes() {
    FSegPrefix = 0;
    FRepPrefix = 0;
  }
  [[gnu::noinline, gnu::cold]] void reportRefused(uint8_t op);

  // One whole instruction: the trace check, prepareIns, the fused decode-and-execute entry
  // of the opcode (prefixes included), then a pending keyboard request.
  void stepInstruction();
  // The decoded-block engine for one call (see TVMCentreProcessorUnit::stepBlock).
  uint32_t stepBlock(uint32_t limit);

  // The block that starts at CS:IP, decoded now if the cache has none or guest memory no
  // longer holds the bytes it was decoded from; null when the instruction there cannot
  // start a block (it then runs through the single step).
  TVMBlock* findBlock(uint16_t cs, uint16_t ip) {
    const uint32_t key = uint32_t(cs) << 16 | ip;
    if (TVMBlock* b = findCurrentBlock(key)) [[likely]]
      return b;
    return lookAgain(slotOf(key), cs, ip);
  }
  // The block for CS:IP (`key`) only if it is decoded and current, else null: unless
  // something may have stored into decoded code since the block was last looked at, its
  // code is what it was. The loop, which has the key at hand, goes from block to block
  // with it.
  TVMBlock* findCurrentBlock(uint32_t key) {
    TVMBlock& b = slotOf(key);
    if (b.Key == key && b.Count != 0 && b.Epoch == FCodeEpoch) [[likely]]
      return &b;
    return nullptr;
  }
  // Decodes the instruction at `ins` (prefixes included), whose first byte is at `ip`,
  // into `d`; false for a refused opcode or a run of prefixes too long to keep.
  bool deCodeCached(const uint8_t* ins, uint16_t ip, TVMDecodedIns& d, bool& endsBlock);
  // A decoded instruction stored `bytes` bytes from linear address `at` on: if that may
  // be decoded code, every block is looked at again before it next runs, and the running
  // block is left if its own code changed.
  void noteStore(uint32_t at, uint32_t bytes) {
    if (FVMCPU->mayHoldCode(at, bytes)) [[unlikely]]
      noteCodeStore();
  }
  // Anything in guest memory may have changed (a device service, the single step, a
  // debugger, a caller between two steps): blocks are looked at again before they run.
  void noteStoreAnywhere() {
    ++FCodeEpoch;
    if (FCurrentBlock != nullptr && !FCurrentBlock->intact(FVMMemory + FCurrentBlock->Linear))
      FVMCPU->FAttention.store(1, std::memory_order_relaxed);
  }
  [[gnu::noinline]] void noteCodeStore() { noteStoreAnywhere(); }

  // The processor model whose opcodes are decoded: the forms of the 8086 or the 80186.
  void setModel(TVMCpuModel model) {
    FForms = model == TVMCpuModel::I80186 ? &DeCodeForms186 : &DeCodeForms;
    noteStoreAnywhere();  // blocks decoded for the other model are decoded again
  }

  uint8_t* FInsPointer = nullptr;
  std::atomic<bool> FStop{false};
  TVMCentreProcessorUnit* FVMCPU = nullptr;
  TVMExecuteCodeBlock* FVMExecuteBlock = nullptr;
  uint8_t* FVMMemory = nullptr;
  uint8_t FRepPrefix = 0;
  uint8_t FSegPrefix = 0;

 private:
  inline uint32_t modRMStep(const uint8_t* modrm, bool isWord, const TVMRegister& r,
                            TVMOperands& o);
  inline uint8_t* effectiveAddr(uint8_t modrm, const uint8_t* disp, uint32_t& dispLength,
                                const TVMRegister& r, TVMOperands& o);
  void traceRegisters(uint16_t ip, uint16_t prevIP);
  [[gnu::always_inline]] inline void stepInline(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x,
                                                uint8_t* memory);
  // Between two instructions, what the interrupt rules make due after the one that just
  // ran: nothing inside a shadow; else interrupt 9 if a key is pending and IF is set
  // (unless the processor is stopping), then interrupt 1 if TF was set when it started.
  void afterInstruction(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x);
  // The loop's look-up when FAttention is set; true when the loop must end. A waiting HLT
  // sleeps here until the keyboard or a stop request sets the attention byte.
  // A bounded run (`sleep` false) ends at a HLT that would wait instead of sleeping.
  bool attend(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x, bool sleep);
  template <bool Bounded>
  uint64_t loop(uint64_t limit);

  // Runs the block once; it ends early where the loop must look up. Returns how many
  // instructions ran.
  [[gnu::always_inline]] inline uint32_t runBlock(TVMCentreProcessorUnit& cpu, TVMBlock& b);
  bool buildBlock(TVMBlock& b, uint16_t cs, uint16_t ip);
  void leaveDeadFlags(TVMBlock& b, const uint8_t* code);
  // A run cut short by a limit: every instruction sets its flags.
  uint32_t runBlockCut(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x, TVMBlock& b,
                       uint32_t count);
  // The cache slot where the block for CS:IP (`key`) is kept.
  TVMBlock& slotOf(uint32_t key) { return FBlocks[(key * 0x9E3779B1u) >> (32 - BlockSlotBits)]; }
  // findBlock's slow half: the slot holds another block, or code may have changed.
  [[gnu::noinline]] TVMBlock* lookAgain(TVMBlock& b, uint16_t cs, uint16_t ip);
  uint32_t deCodeCachedModRM(const uint8_t* modrm, bool isWord, uint8_t segPrefix,
                             TVMDecodedIns& d);

  const std::array<TVMDeCodeForm, 256>* FForms = &DeCodeForms;
  uint8_t* FRegPointers[2][8] = {};
  uint16_t* FSegPointers[4] = {};

  // The block cache: direct-mapped by CS:IP. Its pages are taken from the system only as
  // blocks are decoded into them.
  static constexpr uint32_t BlockSlotBits = 11;
  struct TFreeBlocks {
    void operator()(TVMBlock* blocks) const;
  };
  std::unique_ptr<TVMBlock[], TFreeBlocks> FBlocks;
  TVMBlock* FCurrentBlock = nullptr;  // the block running, else null
  // The epoch that every store which may have changed decoded code moves on (the pages
  // that hold such code are the processor's FCodePages).
  static constexpr uint32_t CodePageBits = TVMCentreProcessorUnit::CodePageBits;
  uint32_t FCodeEpoch = 1;
  // What a memory operand without a base or index register adds.
  const uint16_t FZeroWord = 0;
};

// ---- inline decode ----

inline uint8_t* TVMDeCodeBlock::effectiveAddr(uint8_t modrm, const uint8_t* disp,
                                              uint32_t& dispLength, const TVMRegister& r,
                                              TVMOperands& o) {
  uint32_t mod = modrm >> 6, rm = modrm & 7;
  // A register operand: FEffectiveSeg is not formed (only LEA reads it, and LEA of a
  // register has no meaningful result).
  if (mod == 3) {
    dispLength = 0;
    return getRegPointer(o.FIsWord, rm);
  }
  // rm 2, 3 and 6 (6 only with a base register) address the stack segment.
  bool stack = ((0x4C >> rm) & 1) && !(rm == 6 && mod == 0);
  o.FEffectiveSeg = stack ? stackSeg(r) : dataSeg(r);
  uint32_t offset;
  switch (rm) {
    case 0: offset = r.bx + r.si; break;
    case 1: offset = r.bx + r.di; break;
    case 2: offset = r.bp + r.si; break;
    case 3: offset = r.bp + r.di; break;
    case 4: offset = r.si; break;
    case 5: offset = r.di; break;
    case 6: offset = mod == 0 ? 0 : r.bp; break;
    default: offset = r.bx; break;
  }
  if (mod == 0) {
    dispLength = 0;
    if (rm == 6) {
      offset = disp[0] | (disp[1] << 8);
      dispLength = 2;
    }
  } else if (mod == 1) {
    offset += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(disp[0])));
    dispLength = 1;
  } else {
    offset += disp[0] | (disp[1] << 8);
    dispLength = 2;
  }
  return FVMMemory + static_cast<uint32_t>(o.FEffectiveSeg) * 16 + (offset & 0xFFFF);
}

inline uint32_t TVMDeCodeBlock::modRMStep(const uint8_t* modrm, bool isWord, const TVMRegister& r,
                                          TVMOperands& o) {
  o.FIsWord = isWord;
  uint32_t dispLength;
  o.FEffectiveAddr = effectiveAddr(modrm[0], modrm + 1, dispLength, r, o);
  o.FRegOperand = getRegPointer(isWord, modrm[0] >> 3);
  return dispLength;
}

template <TVMDeCodeForm F>
inline void TVMDeCodeBlock::deCodeForm(uint8_t op, const uint8_t* ins, TVMRegister& r,
                                       TVMOperands& o) {
  using Form = TVMDeCodeForm;
  const uint8_t* p = ins + 1;  // the byte after the opcode
  auto word = [](const uint8_t* q) { return static_cast<uint16_t>(q[0] | (q[1] << 8)); };
  uint32_t length = 1;
  if constexpr (F == Form::OneByte) {
    length = 1;
  } else if constexpr (F == Form::TwoByte) {
    length = 2;
  } else if constexpr (F == Form::ModRM || F == Form::ModRMWord) {
    length = 2 + modRMStep(p, F == Form::ModRMWord ? true : (op & 1) != 0, r, o);
  } else if constexpr (F == Form::AccImm) {
    if (op & 1) {
      o.FImm16 = word(p);
      length = 3;
    } else {
      o.FImm8 = p[0];
      length = 2;
    }
  } else if constexpr (F == Form::ImmGroup) {
    uint32_t d = modRMStep(p, (op & 1) != 0, r, o);
    const uint8_t* imm = p + 1 + d;
    o.FGroupOp = (p[0] >> 3) & 7;
    if (op == 0x81) {
      o.FImm16 = word(imm);
      length = 4 + d;
    } else if (op == 0x83) {
      o.FImm16 = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(imm[0])));
      length = 3 + d;
    } else {
      o.FImm8 = imm[0];
      length = 3 + d;
    }
  } else if constexpr (F == Form::UnaryGroup) {
    uint32_t d = modRMStep(p, (op & 1) != 0, r, o);
    o.FGroupOp = (p[0] >> 3) & 7;
    length = 2 + d;
    if (o.FGroupOp == 0) {
      if (op & 1) {
        o.FImm16 = word(p + 1 + d);
        length += 2;
      } else {
        o.FImm8 = p[1 + d];
        length += 1;
      }
    }
  } else if constexpr (F == Form::Group) {
    length = 2 + modRMStep(p, (op & 1) != 0, r, o);
    o.FGroupOp = (p[0] >> 3) & 7;
  } else if constexpr (F == Form::ModRMImm) {
    uint32_t d = modRMStep(p, true, r, o);
    if (op == 0x69) {
      o.FImm16 = word(p + 1 + d);
      length = 4 + d;
    } else {
      o.FImm16 = static_cast<uint16_t>(static_cast<int8_t>(p[1 + d]));
      length = 3 + d;
    }
  } else if constexpr (F == Form::ShiftImm) {
    uint32_t d = modRMStep(p, (op & 1) != 0, r, o);
    o.FGroupOp = (p[0] >> 3) & 7;
    o.FImm8 = p[1 + d];
    length = 3 + d;
  } else if constexpr (F == Form::Enter) {
    o.FParam16 = word(p);
    o.FParam8 = p[2];
    length = 4;
  } else if constexpr (F == Form::Param8) {
    o.FParam8 = p[0];
    length = 2;
  } else if constexpr (F == Form::Param16) {
    o.FParam16 = word(p);
    length = 3;
  } else if constexpr (F == Form::FarPtr) {
    o.FParam16 = word(p);
    o.FParamSeg = word(p + 2);
    length = 5;
  } else if constexpr (F == Form::MovImmRM) {
    uint32_t d = modRMStep(p, (op & 1) != 0, r, o);
    if (op & 1) {
      o.FImm16 = word(p + 1 + d);
      length = 4 + d;
    } else {
      o.FImm8 = p[1 + d];
      length = 3 + d;
    }
  } else if constexpr (F == Form::SegMove) {
    o.FIsWord = true;
    uint32_t d;
    o.FEffectiveAddr = effectiveAddr(p[0], p + 1, d, r, o);
    o.FSegOperand = getSegRegPointer(p[0] >> 3);
    length = 2 + d;
  } else if constexpr (F == Form::AccDirect) {
    o.FIsWord = (op & 1) != 0;
    uint32_t d;
    o.FEffectiveAddr = effectiveAddr(0x06, p, d, r, o);
    length = 3;
  } else if constexpr (F == Form::MovImmReg) {
    o.FIsWord = (op & 8) != 0;
    if (op & 8) {
      o.FImm16 = word(p);
      length = 3;
    } else {
      o.FImm8 = p[0];
      length = 2;
    }
  } else {
    static_assert(F == Form::Refused || F == Form::Invalid || F == Form::Prefix,
                  "every form is decoded above");
    return;
  }
  r.ip = static_cast<uint16_t>(r.ip + length);
}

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
#include "CPU/VMOpCodeTable.h"
#include "CPU/VMTranslator.h"
#include "VMClassHardware.h"
#include "VMClassMainBoard.h"

class TVMExecuteCodeBlock;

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
  // would wait, or on a stop or halt. It ends only at a plain boundary, where nothing is
  // due after the next instruction: while a shadow or a set TF keeps every boundary busy
  // (or a debugger watches every one) it goes on one instruction at a time, past the
  // limit. Returns how many instructions ran; step() as many times gives the same state.
  // A stop request left from before is forgotten; a halted processor runs nothing.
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
    return *getSegRegPointer(static_cast<uint32_t>(prefixSegmentOf(FSegPrefix)));
  }
  uint16_t stackSeg(const TVMRegister& r) const {
    if (FSegPrefix == 0) [[likely]]
      return r.ss;
    return *getSegRegPointer(static_cast<uint32_t>(prefixSegmentOf(FSegPrefix)));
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

  // What is decoded depends on more than the bytes (a memory window came or went): every
  // block is decoded again before it next runs.
  void decodeAgain() {
    ++FDecoding;
    noteStoreAnywhere();
  }
  // An instruction of a block, or the single step's, that may reach the processor's memory
  // window: when it does, it runs alone, its window bytes read from the window's device
  // first and what it stored handed to it after; false (nothing run) when it does not.
  bool runThroughWindow(const TVMDecodedIns& d);

  // The engine that runs decoded blocks. With the translator, a block that has run
  // `hotRuns` times gets host code (hotRuns 1: at once). False, and the engine stays as it
  // was, where the translator is not built (hosts other than x86-64).
  bool setEngine(TVMEngine engine, uint32_t hotRuns = DefaultHotRuns);
  TVMEngine engine() const {
    return FHotRuns != 0 ? TVMEngine::Translator : TVMEngine::Interpreter;
  }
  static constexpr uint32_t DefaultHotRuns = 16;
  // What the translator's host code reads and sets when it goes on from one block to the
  // next by itself, as the loop would: the block cache and its hash, the code epoch and the
  // running block.
  TVMBlock* blockSlots() const { return FBlocks.get(); }
  static constexpr uint32_t slotIndex(uint32_t key) { return (key * SlotHash) >> slotShift(); }
  static constexpr uint32_t SlotHash = 0x9E3779B1u;
  static constexpr uint32_t slotShift() { return 32 - BlockSlotBits; }
  const uint32_t* codeEpochAddress() const { return &FCodeEpoch; }
  TVMBlock** currentBlockAddress() { return &FCurrentBlock; }
  // Blocks the translator gave host code since the start (0 without it).
  uint64_t translatedBlocks() const;
  // Blocks the translator failed to assemble (a fault of its generator; they run their
  // slots).
  uint64_t translationErrors() const;
  // Times the translator's cache was found full and flushed.
  uint64_t translationFlushes() const;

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
  // ran: nothing inside a shadow; else the highest interrupt request IF lets through
  // (unless the processor is stopping), then interrupt 1 if TF was set when it started.
  void afterInstruction(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x);
  // The loop's look-up when FAttention is set; true when the loop must end. A waiting HLT
  // sleeps here until a request, a stop or the clocks set the attention byte.
  // A bounded run (`sleep` false) ends at a HLT that would wait instead of sleeping.
  bool attend(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x, bool sleep);
  template <bool Bounded, bool Translate>
  uint64_t loop(uint64_t limit);
  // One more run of `b` counted; host code for it once it is hot.
  void countRun(TVMBlock& b) {
    if (b.Runs < FHotRuns && ++b.Runs == FHotRuns) [[unlikely]]
      translate(b);
  }
  [[gnu::noinline, gnu::cold]] void translate(TVMBlock& b);
  // Every block's host code is dropped (its first slot runs again) and the cache emptied.
  void forgetTranslations();

  // Runs the block once; it ends early where the loop must look up. Returns how many
  // instructions ran.
  [[gnu::always_inline]] inline uint32_t runBlock(TVMCentreProcessorUnit& cpu, TVMBlock& b);
  bool buildBlock(TVMBlock& b, uint16_t cs, uint16_t ip);
  void leaveDeadFlags(TVMBlock& b, const uint8_t* code);
  // While a memory window is set: the block's instructions that may reach memory run
  // through the window slot, which looks where they go first.
  void watchWindow(TVMBlock& b, const uint8_t* code);
  // The single step's instruction at `ins`, through the window when it reaches it; false
  // when it does not (it has not run).
  bool stepThroughWindow(const uint8_t* ins, uint16_t ip);
  // Runs `d` alone through `slot`: IP past it, or where it moved IP when it `ends` a block;
  // the flags recorded.
  void runAlone(const TVMDecodedIns& d, TVMCachedHandler slot, bool ends);
  // A run cut short by a limit: every instruction sets its flags.
  uint32_t runBlockCut(TVMCentreProcessorUnit& cpu, TVMExecuteCodeBlock& x, TVMBlock& b,
                       uint32_t count);
  // The cache slot where the block for CS:IP (`key`) is kept.
  TVMBlock& slotOf(uint32_t key) { return FBlocks[slotIndex(key)]; }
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
  // Moves on when blocks must be decoded again whatever their bytes (decodeAgain).
  uint32_t FDecoding = 1;
  // The translator's threshold: runs that make a block hot; 0 while blocks run only their
  // slots.
  uint32_t FHotRuns = 0;
#if defined(VUVUVE_TRANSLATOR)
  std::unique_ptr<TVMTranslator> FTranslator;
#endif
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

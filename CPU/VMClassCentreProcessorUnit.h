// TVMCentreProcessorUnit: the 8086's architectural state (register file, lazily computed
// flags and the pending keyboard-interrupt byte), and the owner of the decoder and the
// executor that run instructions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>

#include "CPU/VMLazyFlag.h"
#include "VMClassHardware.h"
#include "VMClassMainBoard.h"

class TVMMainBoard;
class TVMDeCodeBlock;
class TVMExecuteCodeBlock;
class TVMDebugHook;
struct TVMDecodedIns;

// The processor models: the 8086 (the default) and the 80186/80188.
enum class TVMCpuModel : uint8_t { I8086, I80186 };

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the register file's byte views assume a little-endian host");

// One general register: 32-bit storage with its 16-bit and 8-bit views.
#define VM_GENERAL_REGISTER(e, x, l, h) \
  union {                               \
    uint32_t e;                         \
    uint16_t x;                         \
    struct {                            \
      uint8_t l, h;                     \
    };                                  \
  }
#define VM_WORD_REGISTER(e, x) \
  union {                      \
    uint32_t e;                \
    uint16_t x;                \
  }

// The register file, in the instruction set's 3-bit numbering order (AX CX DX BX SP BP SI
// DI), with no gaps, so handlers can be given a byte or word view as a plain pointer.
struct TVMRegister {
  VM_GENERAL_REGISTER(eax, ax, al, ah);
  VM_GENERAL_REGISTER(ecx, cx, cl, ch);
  VM_GENERAL_REGISTER(edx, dx, dl, dh);
  VM_GENERAL_REGISTER(ebx, bx, bl, bh);
  VM_WORD_REGISTER(esp, sp);
  VM_WORD_REGISTER(ebp, bp);
  VM_WORD_REGISTER(esi, si);
  VM_WORD_REGISTER(edi, di);
  VM_WORD_REGISTER(eip, ip);
  VM_WORD_REGISTER(eflags, flags);
  uint16_t cs, ds, es, ss, fs, gs;
};
#undef VM_GENERAL_REGISTER
#undef VM_WORD_REGISTER
static_assert(sizeof(TVMRegister) == 10 * 4 + 6 * 2, "register file must have no gaps");

// FLAGS word bits.
constexpr uint16_t FlagCF = 0x0001;
constexpr uint16_t FlagPF = 0x0004;
constexpr uint16_t FlagAF = 0x0010;
constexpr uint16_t FlagZF = 0x0040;
constexpr uint16_t FlagSF = 0x0080;
constexpr uint16_t FlagTF = 0x0100;
constexpr uint16_t FlagIF = 0x0200;
constexpr uint16_t FlagDF = 0x0400;
constexpr uint16_t FlagOF = 0x0800;

// Masks for recordLazyFlags.
constexpr uint16_t LazyMaskArith = 0x08D5;   // OF SF ZF AF PF CF
constexpr uint16_t LazyMaskIncDec = 0x08D4;  // the same without CF
constexpr uint16_t LazyMaskLogic = 0x00C4;   // SF ZF PF

// Stored flag values, one byte each (0 or 1). OF, CF, AF and SF come first and together:
// a logic instruction clears the first three and leaves SF pending, so the compiler
// writes the four bytes as one store.
struct TVMFlagValues {
  uint8_t OF = 0, CF = 0, AF = 0, SF = 0, ZF = 0, PF = 0, DF = 0, IF = 0, TF = 0;
};

class TVMCentreProcessorUnit : public TVMHardware {
 public:
  TVMCentreProcessorUnit();
  ~TVMCentreProcessorUnit() override;

  // Keeps the board, resets the registers, starts the decoder and fills the opcode table.
  void attachMainBoard(TVMMainBoard* board);
  // The processor model: the 8086 by default, or the 80186/80188 with the instructions it
  // added. Set before the processor runs.
  void setModel(TVMCpuModel model);
  TVMCpuModel model() const { return FModel; }
  // Start values: CS:IP = 0000:7C00, AX = AA55h, SP = FFFEh, FLAGS = 0293h (IF set).
  void reset();

  // Executes exactly one instruction (prefixes included, a REP string instruction to its
  // end) through the decode-and-dispatch path the loop uses, then takes what is due after
  // it by the interrupt rules: a keyboard interrupt that IF allows, a trap. While a HLT
  // waits, a step runs no instruction and only takes a keyboard interrupt that has become
  // deliverable. Does nothing once the processor has halted on an unhandled case.
  void step();
  // Runs instructions through the decoded-block engine the processor thread's loop uses:
  // up to `limit` instructions, ending early at the end of a decoded block, where the loop
  // would look up from the instructions, or on a halt. The state afterwards equals that of
  // step() called as many times as the count returned (0 when nothing ran: halted, or a
  // HLT still waits).
  uint32_t stepBlock(uint32_t limit = UINT32_MAX);
  // Sleeps until another thread sets the attention byte (a key, a stop request, a
  // debugger); returns at once when it is already set.
  void sleepUntilAttention();

  // An unhandled case (opcode, group field, lazy flag, video mode, clock function) has
  // been reported: the processor executes no further instruction, and the loop ends.
  void haltOnUnhandled();
  bool isHalted() const { return FHalted.load(std::memory_order_acquire); }
  // Reports the lazy-flag failures noted during the instruction that just finished, in
  // the order they happened, then halts. The decode loop and the single step call it.
  void reportLazyFailures();

  // Device services that must wait (a read-key call on an empty buffer) ask for the
  // current instruction to run again: IP goes back to its first byte, prefixes included.
  void repeatCurrentInstruction();

  // Lazy recording (see the flag rules in the implementation). Flags outside the mask
  // keep their value and pending state. Internally the flags of one record share one
  // snapshot; a flag outside the mask that still needs the shared snapshot gets a private
  // copy first, so the result is exactly that of one snapshot per flag.
  void recordLazyFlags(uint8_t opKind, uint32_t bitLength, uint32_t operand1, uint32_t operand2,
                       uint32_t result, uint16_t mask) {
    uint16_t keep = FLazyPending & FLazyShared & static_cast<uint16_t>(~mask) & LazyMaskArith;
    if (keep) [[unlikely]]
      keepPrivateSnapshots(keep);
    storeSharedSnapshot(opKind, bitLength, operand1, operand2, result);
    // Pending and shared. The masks only ever hold arithmetic flags, so a record of all
    // six replaces them.
    if (mask == LazyMaskArith)
      FLazyMasks = LazyMaskArith | uint32_t(LazyMaskArith) << 16;
    else
      FLazyMasks |= mask | uint32_t(mask) << 16;
  }

  // The logic instructions' record: SF, ZF and PF pending from the result, and OF, CF and
  // AF stored as 0 (the same as recordLazyFlags with LazyMaskLogic followed by the three
  // setters, with no snapshot to keep since all six flags are overwritten).
  void recordLogicFlags(uint8_t opKind, uint32_t bitLength, uint32_t operand1, uint32_t operand2,
                        uint32_t result) {
    // SF's stored value is not read while SF is pending; clearing it with the other three
    // makes one store of the four bytes.
    FFlags.OF = 0, FFlags.CF = 0, FFlags.AF = 0, FFlags.SF = 0;
    storeSharedSnapshot(opKind, bitLength, operand1, operand2, result);
    // Pending: SF ZF PF, and no longer OF CF AF; shared: SF ZF PF as well (the masks only
    // ever hold arithmetic flags).
    FLazyMasks = LazyMaskLogic | LazyMaskLogic << 16;
  }

  // The one snapshot that the flags of the latest record share.
  void storeSharedSnapshot(uint8_t opKind, uint32_t bitLength, uint32_t operand1, uint32_t operand2,
                           uint32_t result) {
    uint64_t operands = operand1 | uint64_t(operand2) << 32;
    uint64_t outcome = result | uint64_t(opKind) << 32 | uint64_t(bitLength & 0xFF) << 40;
    auto* bytes = reinterpret_cast<unsigned char*>(&FLazySnap[LazySharedSlot]);
    std::memcpy(bytes + offsetof(TVMLazyFlag, Operand1), &operands, 8);
    std::memcpy(bytes + offsetof(TVMLazyFlag, Result), &outcome, 8);
  }

  // Flag readers: 0 or 1; a pending flag is worked out from its snapshot and stored.
  uint8_t getOF() { return (FLazyPending & FlagOF) ? workOutOF() : FFlags.OF; }
  uint8_t getDF() const { return FFlags.DF; }
  uint8_t getIF() const { return FFlags.IF; }
  uint8_t getTF() const { return FFlags.TF; }
  uint8_t getSF() { return (FLazyPending & FlagSF) ? workOutSF() : FFlags.SF; }
  uint8_t getZF() {
    if (FLazyPending & FlagZF) {
      FLazyPending &= static_cast<uint16_t>(~FlagZF);
      FFlags.ZF = lazySnapshot(FlagZF, LazySlotZF).Result == 0;
    }
    return FFlags.ZF;
  }
  uint8_t getAF() { return (FLazyPending & FlagAF) ? workOutAF() : FFlags.AF; }
  uint8_t getPF() {
    if (FLazyPending & FlagPF) {
      FLazyPending &= static_cast<uint16_t>(~FlagPF);
      FFlags.PF = !__builtin_parity(lazySnapshot(FlagPF, LazySlotPF).Result & 0xFF);
    }
    return FFlags.PF;
  }
  uint8_t getCF() { return (FLazyPending & FlagCF) ? workOutCF() : FFlags.CF; }

  // Direct setters: store the value and clear the flag's pending bit.
  void setOF(uint8_t v) { FFlags.OF = v, FLazyPending &= static_cast<uint16_t>(~FlagOF); }
  void setDF(uint8_t v) { FFlags.DF = v; }
  void setIF(uint8_t v) { FFlags.IF = v; }
  void setTF(uint8_t v) { FFlags.TF = v; }
  void setSF(uint8_t v) { FFlags.SF = v, FLazyPending &= static_cast<uint16_t>(~FlagSF); }
  void setZF(uint8_t v) { FFlags.ZF = v, FLazyPending &= static_cast<uint16_t>(~FlagZF); }
  void setAF(uint8_t v) { FFlags.AF = v, FLazyPending &= static_cast<uint16_t>(~FlagAF); }
  void setPF(uint8_t v) { FFlags.PF = v, FLazyPending &= static_cast<uint16_t>(~FlagPF); }
  void setCF(uint8_t v) { FFlags.CF = v, FLazyPending &= static_cast<uint16_t>(~FlagCF); }

  void setSFByByte(uint8_t b) { setSF(b >> 7); }
  void setSFByWord(uint16_t w) { setSF(static_cast<uint8_t>(w >> 15)); }
  void setZFByByte(uint8_t b) { setZF(b == 0); }
  void setZFByWord(uint16_t w) { setZF(w == 0); }
  void setPFByByte(uint8_t b) { setPF(!__builtin_parity(b)); }
  void setPFByValue(uint32_t v) { setPFByByte(static_cast<uint8_t>(v)); }
  void setSZPByByte(uint8_t b) { setZFByByte(b), setSFByByte(b), setPFByByte(b); }
  void setSZPByWord(uint16_t w) { setZFByWord(w), setSFByWord(w), setPFByValue(w); }

  uint16_t getFlagsWord();
  void setFlagsWord(uint16_t w);
  void setFlagsLowByte(uint32_t v);

  TVMMainBoard* mainBoard() const { return FVMMainBoard; }
  TVMDeCodeBlock* deCodeBlock() const { return FVMDeCodeBlock.get(); }
  TVMExecuteCodeBlock* executeBlock() const { return FVMExecuteBlock.get(); }

  // --- state ---
  // Lazy snapshots: one private slot per arithmetic flag, and the slot shared by the flags
  // of the latest record. FLazyShared marks the flags whose snapshot is the shared one.
  static constexpr int LazySlotOF = 0, LazySlotSF = 1, LazySlotPF = 2, LazySlotZF = 3,
                       LazySlotCF = 4, LazySlotAF = 5, LazySharedSlot = 6;
  TVMLazyFlag FLazySnap[7];
  TVMFlagValues FFlags;
  // The two masks side by side, so a record updates both with one store.
  union {
    struct {
      uint16_t FLazyPending;
      uint16_t FLazyShared;
    };
    uint32_t FLazyMasks = 0;
  };
  uint16_t FLastFlags = 0;
  TVMMainBoard* FVMMainBoard = nullptr;
  uint8_t* FMemory = nullptr;  // the board's guest memory, for the decoded slots
  // The last decoded instruction that ran: the slot that ends a run of a block sets it.
  const TVMDecodedIns* FLastRun = nullptr;
  // The address of the last memory operand an instruction formed, for the diagnostic
  // trace; null until one was.
  uint8_t* FTraceOperand = nullptr;
  // Pages of guest memory that decoded code was ever taken from (the decoder marks them):
  // after a store the decoded slots look here first, without going through the decoder.
  static constexpr uint32_t CodePageBits = 10;
  uint8_t FCodePages[(GuestMemorySize + GuestMemorySpare) / (1u << CodePageBits) + 2] = {};
  // Whether `bytes` bytes (up to a page) from linear address `at` on may hold decoded code.
  bool mayHoldCode(uint32_t at, uint32_t bytes) const {
    return (FCodePages[at >> CodePageBits] | FCodePages[(at + bytes - 1) >> CodePageBits]) != 0;
  }
  std::unique_ptr<TVMDeCodeBlock> FVMDeCodeBlock;
  std::unique_ptr<TVMExecuteCodeBlock> FVMExecuteBlock;
  // Set to 1 by the keyboard on the UI thread when a key was queued; the decode loop
  // clears it and raises interrupt 9 between instructions once IF allows it.
  std::atomic<uint8_t> FKeyBoardINTPending{0};
  // Set whenever the decode loop must look up from the instructions: a stop request, a
  // noted lazy-flag failure, a pending keyboard interrupt, an interrupt shadow, a set trap
  // flag, IF set while a key waits, or a HLT. The loop tests this one byte before each
  // instruction and sorts out the reason only when it is set. A halted loop sleeps on it.
  std::atomic<uint8_t> FAttention{1};
  // The keyboard (UI thread) queues interrupt 9: the pending byte first, then the
  // attention byte (release), so the loop that sees the second finds the first.
  void raiseKeyBoardINT() {
    FKeyBoardINTPending.store(1, std::memory_order_release);
    raiseAttention();
  }
  // Another thread asks the loop to look up (release, so the loop that takes the byte sees
  // what was stored before), and wakes it if a HLT sleeps: the keyboard, a stop request, a
  // debugger.
  void raiseAttention() {
    FAttention.store(1, std::memory_order_release);
    FAttention.notify_all();
  }

  // ---- interrupt rules (processor thread only) ----
  // After a load of a segment register the next instruction runs before any interrupt or
  // trap is taken, so a stack switch (MOV SS, then MOV SP) is never split. After STI the
  // next instruction runs before a keyboard interrupt is taken (a trap still follows it).
  enum : uint8_t { ShadowNone, ShadowSTI, ShadowSegment };
  uint8_t FInterruptShadow = ShadowNone;
  // TF was set when the current instruction started: interrupt 1 follows it.
  bool FTrapArmed = false;
  // A HLT is waiting for an interrupt it can take, or for the machine to stop.
  bool FHaltWait = false;
  // Forgets a shadow, an armed trap and a waiting HLT: for a reset, or a test harness that
  // loads a whole new processor state.
  void clearInterruptState() {
    FInterruptShadow = ShadowNone;
    FTrapArmed = FHaltWait = false;
  }
  void beginInterruptShadow(uint8_t kind) {
    FInterruptShadow = kind;
    FAttention.store(1, std::memory_order_relaxed);
  }
  void enterHaltWait() {
    FHaltWait = true;
    FAttention.store(1, std::memory_order_relaxed);
  }
  // A FLAGS word was loaded (POPF, IRET, STI): the loop looks up if a trap is now armed or
  // a key that IF kept waiting can now be taken.
  void noteFlagsLoaded() {
    if (FFlags.TF || (FFlags.IF && FKeyBoardINTPending.load(std::memory_order_relaxed)))
      FAttention.store(1, std::memory_order_relaxed);
  }
  // A keyboard interrupt can be taken now: one is pending and IF is set.
  bool keyBoardINTDeliverable() const {
    return FFlags.IF && FKeyBoardINTPending.load(std::memory_order_acquire);
  }
  TVMRegister FVMRegister{};
  TVMCpuModel FModel{};

  // Offset of the first byte (first prefix) of the instruction being executed.
  uint16_t FInsStartIP = 0;

  // A debugger's hook (VMDebugHook.h), asked at instruction boundaries while the attention
  // byte is set; not owned. Set before the processor thread starts, cleared after it ends.
  TVMDebugHook* FDebugHook = nullptr;

  // A snapshot whose kind or width its rule does not cover: the flag reads 0, the failure
  // is noted and the decoder asked to stop; the report follows once the instruction has
  // finished (reportLazyFailures). A handler cannot be unwound half-way, and noting
  // instead of reporting keeps every call out of the handlers that read flags.
  uint8_t lazyFailure(const char* text) {
    if (FLazyFailureCount < MaxLazyFailures) FLazyFailures[FLazyFailureCount++] = text;
    requestStop();
    return 0;
  }
  // Asks the decode loop to stop before the next instruction: the decoder's FStop first,
  // then the attention byte (release), so the loop that sees the second finds the first.
  // The decoder's stopDeCode and a noted lazy-flag failure both come here.
  void requestStop() {
    FStopRequest->store(true, std::memory_order_relaxed);
    raiseAttention();
  }

  static constexpr int MaxLazyFailures = 8;
  const char* FLazyFailures[MaxLazyFailures] = {};
  int FLazyFailureCount = 0;
  std::atomic<bool>* FStopRequest = nullptr;  // the decoder's FStop

 private:
  const TVMLazyFlag& lazySnapshot(uint16_t flag, int privateSlot) const {
    return FLazySnap[(FLazyShared & flag) ? LazySharedSlot : privateSlot];
  }
  // Inline, like the rules below: a call here would make every handler that reads a flag
  // save and restore registers around it. Only the report is out of line.
  void keepPrivateSnapshots(uint16_t flags) {
    static constexpr struct {
      uint16_t Flag;
      int Slot;
    } slots[] = {{FlagOF, LazySlotOF}, {FlagSF, LazySlotSF}, {FlagPF, LazySlotPF},
                 {FlagZF, LazySlotZF}, {FlagCF, LazySlotCF}, {FlagAF, LazySlotAF}};
    for (const auto& s : slots)
      if (flags & s.Flag) FLazySnap[s.Slot] = FLazySnap[LazySharedSlot];
    FLazyShared &= static_cast<uint16_t>(~flags);
  }
  uint8_t workOutOF() {
    FLazyPending &= static_cast<uint16_t>(~FlagOF);
    bool ok = true;
    FFlags.OF = vmalu::lazyOF(lazySnapshot(FlagOF, LazySlotOF), ok);
    return ok ? FFlags.OF : lazyFailure("OF flags lazy comput wrong");
  }
  uint8_t workOutSF() {
    FLazyPending &= static_cast<uint16_t>(~FlagSF);
    bool ok = true;
    FFlags.SF = vmalu::lazySF(lazySnapshot(FlagSF, LazySlotSF), ok);
    return ok ? FFlags.SF
              : lazyFailure("when comput SF flags , found the bitLength out of handle ");
  }
  uint8_t workOutAF() {
    FLazyPending &= static_cast<uint16_t>(~FlagAF);
    bool ok = true;
    FFlags.AF = vmalu::lazyAF(lazySnapshot(FlagAF, LazySlotAF), ok);
    return ok ? FFlags.AF : lazyFailure("when comput AF flags , found the bitLength out of handle");
  }
  uint8_t workOutCF() {
    FLazyPending &= static_cast<uint16_t>(~FlagCF);
    bool ok = true;
    FFlags.CF = vmalu::lazyCF(lazySnapshot(FlagCF, LazySlotCF), ok);
    return ok ? FFlags.CF : lazyFailure("when comput CF flags , found the bitLength out of handle");
  }

  std::atomic<bool> FHalted{false};
};

// TVMFlags: the processor's FLAGS, and how they are kept.
//
// Stored and pending. DF, IF and TF are always stored, one byte each (0 or 1) in FFlags. An
// arithmetic flag (OF SF ZF AF PF CF) is either stored there too, or pending: its bit is
// set in FLazyPending, its stored byte means nothing, and the last instruction that wrote
// it left a snapshot instead (operation kind, width, operands, result; VMLazyFlag.h). The
// first read of a pending flag works it out from its snapshot by the rules in VMLazyFlag.h,
// stores it and clears its pending bit; later reads take the stored byte.
//
// Shared. A record writes one snapshot, into the shared slot, for every flag it makes
// pending; FLazyShared marks the flags whose snapshot is that one. Before a record
// overwrites the shared slot, each flag it leaves alone that is still pending from the
// shared slot gets a private copy of it (INC after ADD: CF keeps the ADD's snapshot), so
// every pending flag always finds the snapshot of the instruction that last wrote it.
//
// Writers: recordLazyFlags (the masked flags pending from one snapshot), recordLogicFlags
// (AND OR XOR TEST: OF CF AF stored 0, SF ZF PF pending), the setters (stored, no longer
// pending), loadFlagsWord (every flag stored). Readers: the getters, getFlagsWord (the whole
// word: bits 12-15 as last loaded, bit 1 set) and condition<Cond>, the one test of the
// sixteen Jcc conditions, which LOOPZ and LOOPNZ use for ZF as well. condition<> is a
// template over what gives the flags: these, or a TVMCompareView of one compare's or logic
// instruction's snapshot, which a jump right after it in a decoded block reads straight.
//
// Where an instruction's flags are overwritten by later ones in the same decoded block
// before anything reads them, the block runs it without its record (the decoder's
// dead-flag pass); the block may not stop between the two, so no one sees the difference.
//
// A snapshot whose kind or width the rules do not cover reads as 0 and is noted
// (lazyFailure); the processor stops after the instruction and reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CPU/VMLazyFlag.h"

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

// The sixteen conditions of Jcc, numbered as the opcodes 70h-7Fh number them: each even
// condition tests a flag or a combination, the odd one after it the opposite. `F` gives
// getOF, getCF, getZF, getSF and getPF: the processor's flags, or a TVMCompareView.
template <int Cond, class F>
[[gnu::always_inline]] inline bool condition(F& f) {
  static_assert(Cond >= 0 && Cond < 16);
  bool holds;
  switch (Cond >> 1) {
    case 0: holds = f.getOF(); break;                             // JO
    case 1: holds = f.getCF(); break;                             // JB
    case 2: holds = f.getZF(); break;                             // JZ
    case 3: holds = f.getCF() || f.getZF(); break;                // JBE
    case 4: holds = f.getSF(); break;                             // JS
    case 5: holds = f.getPF(); break;                             // JP
    case 6: holds = f.getSF() != f.getOF(); break;                // JL
    default: holds = f.getZF() || f.getSF() != f.getOF(); break;  // JLE
  }
  return (Cond & 1) ? !holds : holds;
}

// The flags of one subtraction or compare (Logic false) or logic instruction (Logic true)
// of the given width, read straight from its snapshot: a logic instruction clears CF and
// OF; a subtraction borrows when the first operand is below the second.
template <bool Logic, bool Word>
struct TVMCompareView {
  static constexpr uint32_t Sign = Word ? 0x8000u : 0x80u;
  const TVMLazyFlag& S;
  bool getCF() const { return Logic ? false : S.Operand1 < S.Operand2; }
  bool getOF() const {
    return Logic ? false : ((S.Operand1 ^ S.Operand2) & (S.Operand1 ^ S.Result) & Sign) != 0;
  }
  bool getZF() const { return S.Result == 0; }
  bool getSF() const { return (S.Result & Sign) != 0; }
  bool getPF() const { return vmalu::parityOf(S.Result) != 0; }
};

class TVMFlags {
 public:
  virtual ~TVMFlags() = default;

  // Lazy recording. Flags outside the mask keep their value and pending state. The flags of
  // one record share one snapshot; a flag outside the mask that still needs the shared
  // snapshot gets a private copy first, so the result is exactly that of one snapshot per
  // flag.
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
  // The shared snapshot, for a TVMCompareView.
  const TVMLazyFlag& sharedSnapshot() const { return FLazySnap[LazySharedSlot]; }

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

  // The whole word: bits 12-15 as last loaded, bit 1 set, bits 3 and 5 clear.
  uint16_t getFlagsWord();
  // Every flag stored from `w`, none pending (the processor's setFlagsWord adds what a
  // loaded TF or IF makes due).
  void loadFlagsWord(uint16_t w);
  // SAHF: SF ZF AF PF CF from the byte; OF keeps its state, pending or not.
  void setFlagsLowByte(uint32_t v);
  // Back to the values a reset leaves: SF CF AF and IF set, the rest clear, none pending.
  void resetFlags();

  // A snapshot whose kind or width its rule does not cover: the flag reads 0, the failure
  // is noted and the processor asked to stop (stopForLazyFailure); the report follows once
  // the instruction has finished. A handler cannot be unwound half-way, and noting instead
  // of reporting keeps every call out of the handlers that read flags.
  uint8_t lazyFailure(const char* text) {
    if (FLazyFailureCount < MaxLazyFailures) FLazyFailures[FLazyFailureCount++] = text;
    stopForLazyFailure();
    return 0;
  }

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
  // The last word loaded: its bits 12-15 read back as they were.
  uint16_t FLastFlags = 0;

  static constexpr int MaxLazyFailures = 8;
  const char* FLazyFailures[MaxLazyFailures] = {};
  int FLazyFailureCount = 0;

 protected:
  virtual void stopForLazyFailure() {}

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
};

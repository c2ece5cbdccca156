// TVMTranslator: turns a hot decoded block into x86-64 host code (assembled with xbyak).
// The code runs every instruction of the block, most as host instructions and the rest by
// calling a copy of their decoded slot, stops where the slots would stop, and at the
// block's end goes on by itself to the next block that has host code, doing the loop's
// checks there; where it goes back to the loop, the loop sees the end it would see from
// the slots. Built only for x86-64 hosts that have xbyak (VUVUVE_TRANSLATOR); elsewhere
// the decoded slots run every block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CPU/VMDecodedBlock.h"

class TVMCentreProcessorUnit;

// Which engine runs the decoded blocks: their slots alone, or the slots with host code for
// the blocks that ran often enough.
enum class TVMEngine : uint8_t { Interpreter, Translator };

#if defined(VUVUVE_TRANSLATOR)

class TVMTranslator {
 public:
  explicit TVMTranslator(TVMCentreProcessorUnit& cpu);
  ~TVMTranslator();
  TVMTranslator(const TVMTranslator&) = delete;
  TVMTranslator& operator=(const TVMTranslator&) = delete;

  // Host code for `b`, entered through its first slot (the slot it replaces is kept in
  // b.Interpreted). False when the cache has no room left (the caller then forgets every
  // translation, clear, and may try again) or the assembler refused the code (errors).
  bool translate(TVMBlock& b);
  bool hasRoom() const {
    // A block's code may hold two copies of it (a loop's second).
    return FUsed + MaxBlockCode <= CacheBytes &&
           FCallOutsUsed + 4 * TVMBlock::MaxOps <= CallOutSlots && FLinksUsed + 4 <= LinkCells;
  }
  // Every translation is forgotten; the blocks must have let go of theirs first.
  void clear() {
    FUsed = 0;
    FCallOutsUsed = 0;
    FLinksUsed = 0;
    ++FFlushes;
  }

  // Where a block's host code goes on to a known block: that block's code past its
  // prologue, valid while the decoder's code epoch is the one it was taken at (a block
  // decoded anew into a slot that had host code moves the epoch on). Until the way is first
  // found, Code is the look-up in the block's own code, whatever the epoch.
  struct TLink {
    uint64_t Code;
    uint32_t Epoch;
    uint32_t Unused;
  };
  // Blocks given host code, and times the cache was flushed, since the start.
  uint64_t translated() const { return FTranslated; }
  uint64_t flushes() const { return FFlushes; }
  // Blocks whose code the assembler refused (an operand it cannot encode): a fault of the
  // generator, which the tests look for; the block runs its slots.
  uint64_t errors() const { return FErrors; }

  // The cache: one mapping, writable only while a block's code is written into it and
  // executable only while it is not (W^X), flushed whole when full.
  static constexpr size_t CacheBytes = size_t(4) << 20;
  static constexpr size_t MaxBlockCode = 16 << 10;
  // Copies of the instructions the code hands to their slots, each followed by a slot
  // that returns to the code: two entries an instruction.
  static constexpr size_t CallOutSlots = size_t(1) << 16;
  // The links, in the same mapping as the code (within reach of its RIP-relative
  // operands) but always writable and never executable.
  static constexpr size_t LinkCells = size_t(1) << 14;

 private:
  TVMCentreProcessorUnit& FCPU;
  uint8_t* FCache = nullptr;
  size_t FUsed = 0;
  std::unique_ptr<TVMDecodedIns[]> FCallOuts;
  size_t FCallOutsUsed = 0;
  TLink* FLinks = nullptr;
  size_t FLinksUsed = 0;
  uint64_t FTranslated = 0, FFlushes = 0, FErrors = 0;
};

#endif

// The decoded form the processor's loop runs from: each instruction decoded once into its
// handler and operand descriptors, a straight run of them grouped into a block that is
// looked up by CS:IP. A block keeps a copy of the code bytes it was decoded from, and is
// used only while guest memory still holds exactly those bytes.
#pragma once

#include <cstdint>
#include <cstring>

class TVMCentreProcessorUnit;
struct TVMDecodedIns;

// A decoded slot of the opcode table: the opcode's handler with the operands rebuilt from
// the decoded form. It is given the processor, whose register file lies at a fixed place
// in it.
using TVMCachedHandler = void (*)(TVMCentreProcessorUnit&, const TVMDecodedIns&);

// One decoded instruction, prefixes included. A memory operand is kept as what it is made
// of (segment register, base and index registers, displacement), because the registers
// change between runs; a register operand as the register's address.
struct TVMDecodedIns {
  TVMCachedHandler Fn;      // the slot the block runs
  TVMCachedHandler FullFn;  // the same, always setting the flags (for a cut-short run)
  uint8_t* RegOperand;      // the ModRM reg field's register (a segment register for 8C/8E)
  uint8_t* RMRegister;      // a register operand (mod = 3); null for a memory operand
  const uint16_t* Seg;      // memory operand: its segment register, prefix applied
  const uint16_t* Base;     // memory operand: base and index registers, or a zero word
  const uint16_t* Index;
  uint16_t Disp;      // memory operand: displacement (direct address for A0-A3)
  uint16_t Imm16;     // word immediate, or the 16-bit parameter (jump, RET n, offset)
  uint16_t ParamSeg;  // segment of a far pointer
  uint16_t IP;        // IP of the first byte (first prefix)
  uint16_t NextIP;    // IP after the instruction
  uint8_t Imm8;       // byte immediate, or the 8-bit parameter (Jcc, INT n, port)
  uint8_t GroupOp;    // the ModRM reg field of a group opcode
  uint8_t SegPrefix;  // prefixes, for the instructions that read them as they run
  uint8_t RepPrefix;
  uint8_t Length;  // bytes, prefixes included
  uint8_t Stores;  // where it may store into guest memory (TVMStoreKind)
  // Fn leaves the flags to the next instructions, which overwrite them before anything
  // reads them.
  bool FlagsLeft;
  // The clocks its bytes decide (instructionClocks), summed over the block's instructions
  // up to this one: what the loop adds when the block stops after it.
  uint32_t CycleSum;
};

// Where an instruction may store into guest memory; after such a store the decoder looks
// whether it hit memory that holds decoded code.
enum TVMStoreKind : uint8_t {
  StoresNothing,
  StoresOperand,   // its memory operand (a word at most)
  StoresStack,     // from SS:SP as it is afterwards up (three words at most)
  StoresString,    // next to ES:DI as it is afterwards (one element)
  StoresAnywhere,  // a device service or a whole repetition: anything may have changed
};

// A straight run of decoded instructions starting at one CS:IP. It ends after an
// instruction that may change CS:IP other than by falling through, before one that the
// block cannot hold (a refused opcode, an instruction that wraps IP or leaves guest memory,
// an IP the diagnostic trace watches), or when it is full.
struct TVMBlock {
  static constexpr uint32_t MaxOps = 16;
  static constexpr uint32_t MaxBytes = 64;
  uint32_t Key;         // CS << 16 | IP of the first instruction
  uint32_t Linear;      // CS * 16 + IP
  uint16_t ByteLength;  // code bytes the instructions span
  uint16_t Count;       // instructions; 0 for an empty slot
  uint32_t Epoch;       // the decoder's code epoch when the code was last found intact
  uint32_t Decoding;    // the decoder's decoding epoch when it was decoded
  uint64_t LastMask;    // the bytes of the last code word that belong to the block
  // For the translator: how often the block ran since it was decoded (counted up to the
  // threshold that makes it hot), and, once it has host code, the slot of its first
  // instruction that the host code's entry replaced (null while it has none).
  uint32_t Runs;
  TVMCachedHandler Interpreted;
  uint64_t Code[MaxBytes / 8];
  // The instructions, then one more slot that ends the block: it moves IP past the last
  // instruction unless that one set IP itself, and returns to the loop.
  TVMDecodedIns Ops[MaxOps + 1];

  // Guest memory at `code` (the block's first byte) still holds the bytes it was decoded
  // from. Reads whole words: guest memory has spare bytes after its end.
  bool intact(const uint8_t* code) const {
    uint32_t words = (ByteLength + 7u) / 8u;
    uint64_t diff = 0, word;
    for (uint32_t i = 0; i + 1 < words; ++i) {
      std::memcpy(&word, code + i * 8, 8);
      diff |= word ^ Code[i];
    }
    std::memcpy(&word, code + (words - 1) * 8, 8);
    diff |= (word ^ Code[words - 1]) & LastMask;
    return diff == 0;
  }
};

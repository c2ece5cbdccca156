// TVMCentreProcessorUnit: the 8086's architectural state (register file, lazily computed
// flags, the CMOS index latch and the pending keyboard-interrupt byte), and the owner of
// the decoder and the executor that run instructions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "VMClassHardware.h"

class TVMMainBoard;
class TVMDeCodeBlock;
class TVMExecuteCodeBlock;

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

// Operation kinds recorded for lazily computed flags.
enum TVMOpKind : uint8_t {
  okAdd8 = 0,
  okAdd16 = 1,
  okSub8 = 2,
  okSub16 = 3,
  okAdcCarry8 = 4,
  okAdcCarry16 = 5,
  okSbbBorrow8 = 6,
  okSbbBorrow16 = 7,
  okOr8 = 14,
  okOr16 = 15,
  okAnd8 = 16,
  okAnd16 = 17,
  okXor8 = 18,
  okXor16 = 19,
  okCmp8 = 20,
  okCmp16 = 21,
  okAam = 22,
};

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

// The snapshot a pending flag is worked out from.
struct TVMLazyFlag {
  uint32_t Operand1 = 0;
  uint32_t Operand2 = 0;
  uint32_t Result = 0;
  uint8_t OpKind = 0;
  uint32_t bitLength = 0;
};

// Stored flag values, one byte each (0 or 1).
struct TVMFlagValues {
  uint8_t OF = 0, DF = 0, IF = 0, TF = 0, SF = 0, ZF = 0, AF = 0, PF = 0, CF = 0;
};

class TVMCentreProcessorUnit : public TVMHardware {
 public:
  TVMCentreProcessorUnit();
  ~TVMCentreProcessorUnit() override;

  // Keeps the board, resets the registers, starts the decoder and fills the opcode table.
  void attachMainBoard(TVMMainBoard* board);
  // Start values: CS:IP = 0000:7C00, AX = AA55h, SP = FFFEh, FLAGS = 0093h.
  void reset();

  // Executes exactly one instruction (prefixes included, a REP string instruction to its
  // end) through the decode-and-dispatch path the loop uses, then delivers a pending
  // keyboard interrupt. Does nothing once the processor has halted.
  void step();

  // An unhandled case (opcode, group field, lazy flag, video mode, clock function) has
  // been reported: the processor executes no further instruction, and the loop ends.
  void haltOnUnhandled();
  bool isHalted() const { return FHalted.load(std::memory_order_acquire); }

  // Device services that must wait (a read-key call on an empty buffer) ask for the
  // current instruction to run again: IP goes back to its first byte, prefixes included.
  void repeatCurrentInstruction();

  // Lazy recording (see the flag rules in the implementation).
  void recordLazyFlags(uint8_t opKind, uint32_t bitLength, uint32_t operand1, uint32_t operand2,
                       uint32_t result, uint16_t mask);

  // Flag readers: 0 or 1; a pending flag is worked out from its snapshot and stored.
  uint8_t getOF();
  uint8_t getDF() const { return FFlags.DF; }
  uint8_t getIF() const { return FFlags.IF; }
  uint8_t getTF() const { return FFlags.TF; }
  uint8_t getSF();
  uint8_t getZF();
  uint8_t getAF();
  uint8_t getPF();
  uint8_t getCF();

  // Direct setters: store the value and clear the flag's pending bit.
  void setOF(uint8_t v);
  void setDF(uint8_t v) { FFlags.DF = v; }
  void setIF(uint8_t v) { FFlags.IF = v; }
  void setTF(uint8_t v) { FFlags.TF = v; }
  void setSF(uint8_t v);
  void setZF(uint8_t v);
  void setAF(uint8_t v);
  void setPF(uint8_t v);
  void setCF(uint8_t v);

  void setSFByByte(uint8_t b);
  void setSFByWord(uint16_t w);
  void setZFByByte(uint8_t b);
  void setZFByWord(uint16_t w);
  void setPFByByte(uint8_t b);
  void setPFByValue(uint32_t v);
  void setSZPByByte(uint8_t b);
  void setSZPByWord(uint16_t w);

  uint16_t getFlagsWord();
  void setFlagsWord(uint16_t w);
  void setFlagsLowByte(uint32_t v);

  TVMMainBoard* mainBoard() const { return FVMMainBoard; }
  TVMDeCodeBlock* deCodeBlock() const { return FVMDeCodeBlock.get(); }
  TVMExecuteCodeBlock* executeBlock() const { return FVMExecuteBlock.get(); }

  // --- state ---
  TVMLazyFlag FLazyOF, FLazySF, FLazyPF, FLazyZF, FLazyCF, FLazyAF;
  TVMFlagValues FFlags;
  uint16_t FLazyPending = 0;
  uint16_t FLastFlags = 0;
  TVMMainBoard* FVMMainBoard = nullptr;
  std::unique_ptr<TVMDeCodeBlock> FVMDeCodeBlock;
  std::unique_ptr<TVMExecuteCodeBlock> FVMExecuteBlock;
  // CMOS register index latched by OUT 70h; read by IN AL,71h.
  uint32_t FCMOSIndex = 0;
  // Set to 1 by the keyboard on the UI thread when a key was queued; the decode loop
  // clears it and raises interrupt 9 between instructions.
  std::atomic<uint8_t> FKeyBoardINTPending{0};
  TVMRegister FVMRegister{};

 private:
  std::atomic<bool> FHalted{false};
};

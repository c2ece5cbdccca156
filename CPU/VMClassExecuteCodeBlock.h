// TVMExecuteCodeBlock: the 256-entry opcode table and every instruction handler of the
// 8086 core (and the 80186's), with the shared stack, jump and interrupt-entry primitives
// and the repeat machinery of the string instructions. The handlers live by family in
// VMExec*.cpp, each file binding its own opcodes.
#pragma once

#include <array>
#include <cstdint>

#include "CPU/VMAlu.h"
#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMDecodedBlock.h"
#include "VMClassHardware.h"

class TVMDeCodeBlock;
class TVMExecuteCodeBlock;

struct TVMOperands;

// What every handler works on, loaded once per instruction so that the decoder and the
// handler share it in registers: the register file, the decoder (prefixes), the
// processor (flags), the guest memory base and the decoded operands.
struct TVMExecContext {
  TVMRegister& R;
  TVMDeCodeBlock& D;
  TVMCentreProcessorUnit& C;
  uint8_t* Mem;
  TVMOperands& O;
  // False in the decoded slots of an instruction whose flags a later instruction of the
  // same block overwrites before anything reads them: the ALU, INC/DEC and shift handlers
  // then leave the flags alone.
  bool Flags = true;
  // The instruction's repeat and segment prefixes (0 for none), for the string
  // instructions and XLAT, which read them as they run.
  uint8_t RepPrefix = 0;
  uint8_t SegPrefix = 0;
};

// The segment a string instruction's source or XLAT's table is in.
inline uint16_t dataSegOf(const TVMExecContext& k) {
  if (k.SegPrefix == 0) [[likely]]
    return k.R.ds;
  return k.SegPrefix == 0x26   ? k.R.es
         : k.SegPrefix == 0x2E ? k.R.cs
         : k.SegPrefix == 0x36 ? k.R.ss
                               : k.R.ds;
}

// One opcode table slot: the opcode's decode form fused with its handler, bound once at
// start-up. Called with the executor that owns the table and the address of the
// instruction's first byte in guest memory (CS:IP).
using TVMInsHandler = void (*)(TVMExecuteCodeBlock&, uint8_t* ins);

class TVMExecuteCodeBlock : public TVMHardware {
 public:
  explicit TVMExecuteCodeBlock(TVMCentreProcessorUnit* cpu);

  void setDeCodeBlock(TVMDeCodeBlock* block) { FVMDeCodeBlock = block; }
  void initExecute();
  // Binds every opcode of the processor's model: the 8086's, and on the 80186 also the
  // opcodes it added and interrupt 6 for the ones it leaves undefined.
  void fillOpCodeTable();
  void setCurrentHandler(TVMInsHandler handler) { FCurrentHandler = handler; }

  // Shared primitives.
  void pushWord(uint16_t value);
  uint16_t popWord();
  void jumpShort();
  void enterINT(uint8_t vector);
  void raiseHardwareINT(uint8_t vector) { enterINT(vector); }
  // The same primitives for handlers, which carry the context in registers.
  void pushWord(TVMExecContext& k, uint16_t value);
  uint16_t popWord(TVMExecContext& k);
  void jumpShort(TVMExecContext& k);
  void enterINT(TVMExecContext& k, uint8_t vector);
  // The context of the primitives called from outside a handler: the decoder's own
  // operand fields.
  TVMExecContext context();

  // Repeat machinery of the string instructions. The loops are templates on the
  // one-element step, so the step is inlined into a tight loop with no call per element.
  using TVMRepBody = void (TVMExecuteCodeBlock::*)(TVMExecContext&);
  void setRepeat(uint8_t kind, TVMRepBody body) { FRepKind = kind, FRepBody = body; }
  template <int Kind>
  void runRepeat(TVMExecContext& k);
  template <int Kind>
  void repeatWhileCX(TVMExecContext& k);
  template <int Kind>
  void repeatWhileEqual(TVMExecContext& k);
  template <int Kind>
  void repeatWhileNotEqual(TVMExecContext& k);
  void stepSIDI(TVMExecContext& k, uint16_t size);
  void stepSI(TVMExecContext& k, uint16_t size);
  void stepDI(TVMExecContext& k, uint16_t size);

  TVMCentreProcessorUnit* FVMCPU = nullptr;
  TVMDeCodeBlock* FVMDeCodeBlock = nullptr;
  std::array<TVMInsHandler, 256> FOpCodeTable{};
  // The same handlers for decoded instructions, [flags left alone][register operand]
  // [opcode][ModRM reg field]: a group opcode has one slot per operation, compiled for it;
  // other opcodes the same slot eight times. Null where the combination does not exist,
  // for prefixes and for refused opcodes.
  TVMCachedHandler FCachedSlots[2][2][256][8] = {};
  // Conditional jumps after a compare or logic instruction: [condition][logic][word].
  TVMCachedHandler FCachedJccAfter[16][2][2] = {};
  // A block's end, after the last instruction: [1] moves IP past it, [0] leaves IP as that
  // instruction set it (a jump, call, return or interrupt).
  TVMCachedHandler FCachedStop[2] = {};
  // An instruction that may reach the processor's memory window: it looks where it goes
  // first (TVMDeCodeBlock::runThroughWindow).
  TVMCachedHandler FWindowSlot = nullptr;
  TVMInsHandler FCurrentHandler = nullptr;
  uint8_t* FVMMemory = nullptr;
  uint8_t FRepKind = 0;
  TVMRepBody FRepBody = nullptr;

  // ---- handlers (defined with the table in the implementation) ----
  template <vmalu::TVMAluOp Op, typename T>
  void alu(TVMExecContext& k, uint8_t* dest, T src);
  template <typename T>
  void incDec(TVMExecContext& k, uint8_t* dest, bool dec);

  template <vmalu::TVMAluOp Op, typename T, bool ToReg>
  void opAluEG(TVMExecContext& k);
  template <vmalu::TVMAluOp Op, typename T>
  void opAluAcc(TVMExecContext& k);
  template <typename T>
  void opImmGroup(TVMExecContext& k);
  template <typename T>
  void opTestEG(TVMExecContext& k);
  template <typename T>
  void opTestAcc(TVMExecContext& k);
  template <int Reg, bool Dec>
  void opIncDecReg(TVMExecContext& k);
  template <int Reg>
  void opPushReg(TVMExecContext& k);
  template <int Reg>
  void opPopReg(TVMExecContext& k);
  template <uint16_t TVMRegister::*Seg>
  void opPushSeg(TVMExecContext& k);
  template <uint16_t TVMRegister::*Seg>
  void opPopSeg(TVMExecContext& k);
  template <int Cond>
  void opJcc(TVMExecContext& k);
  // A conditional jump right after a compare (Logic false: SUB, CMP) or a logic
  // instruction (Logic true: AND, OR, XOR, TEST) of the same block: the condition is read
  // straight from the operands that instruction recorded.
  template <int Cond, bool Logic, bool Word>
  void opJccAfter(TVMExecContext& k);
  template <int Kind>
  void opLoop(TVMExecContext& k);
  template <typename T>
  void opXchgEG(TVMExecContext& k);
  template <int Reg>
  void opXchgAcc(TVMExecContext& k);
  template <typename T, bool ToReg>
  void opMovEG(TVMExecContext& k);
  template <bool ToSeg>
  void opMovSeg(TVMExecContext& k);
  template <typename T, bool ToAcc>
  void opMovAccDirect(TVMExecContext& k);
  template <int Reg>
  void opMovRegImm8(TVMExecContext& k);
  template <int Reg>
  void opMovRegImm16(TVMExecContext& k);
  template <typename T>
  void opMovEImm(TVMExecContext& k);
  template <uint16_t TVMRegister::*Seg>
  void opLoadFarPtr(TVMExecContext& k);
  template <int Kind>
  void opString(TVMExecContext& k);
  template <int Kind>
  void stringBody(TVMExecContext& k);
  template <int Kind>
  bool repeatFast(TVMExecContext& k);
  template <typename T, bool ByCL, bool ByImm = false>
  void opShiftGroup(TVMExecContext& k);
  template <typename T>
  void opUnaryGroup(TVMExecContext& k);

  void opNop(TVMExecContext&) {}
  void opDaa(TVMExecContext& k);
  void opDas(TVMExecContext& k);
  void opAaa(TVMExecContext& k);
  void opAas(TVMExecContext& k);
  void opAam(TVMExecContext& k);
  void opAad(TVMExecContext& k);
  void opCbw(TVMExecContext& k);
  void opCwd(TVMExecContext& k);
  void opLea(TVMExecContext& k);
  void opPopEv(TVMExecContext& k);
  void opCallFar(TVMExecContext& k);
  void opPushf(TVMExecContext& k);
  void opPopf(TVMExecContext& k);
  void opSahf(TVMExecContext& k);
  void opLahf(TVMExecContext& k);
  void opRetNear(TVMExecContext& k);
  void opRetNearImm(TVMExecContext& k);
  void opRetFar(TVMExecContext& k);
  void opRetFarImm(TVMExecContext& k);
  void opInt(TVMExecContext& k);
  void opInto(TVMExecContext& k);
  void opInt3(TVMExecContext& k);
  void opHlt(TVMExecContext& k);
  void opIret(TVMExecContext& k);
  void opXlat(TVMExecContext& k);
  void opCallNear(TVMExecContext& k);
  void opJmpNear(TVMExecContext& k);
  void opJmpFar(TVMExecContext& k);
  void opJmpShort(TVMExecContext& k);
  template <typename T, bool ByDX>
  void opIn(TVMExecContext& k);
  template <typename T, bool ByDX>
  void opOut(TVMExecContext& k);
  void opCmc(TVMExecContext& k);
  void opClc(TVMExecContext& k);
  void opStc(TVMExecContext& k);
  void opCli(TVMExecContext& k);
  void opSti(TVMExecContext& k);
  void opCld(TVMExecContext& k);
  void opStd(TVMExecContext& k);
  void opIncDecGroup4(TVMExecContext& k);
  void opGroup5(TVMExecContext& k);

  // The 80186's.
  void opPusha(TVMExecContext& k);
  void opPopa(TVMExecContext& k);
  void opBound(TVMExecContext& k);
  template <bool Byte>
  void opPushImm(TVMExecContext& k);
  void opImulImm(TVMExecContext& k);
  void opEnter(TVMExecContext& k);
  void opLeave(TVMExecContext& k);
  // An opcode the 80186 leaves undefined: interrupt 6, returning to the opcode.
  void opInvalid(TVMExecContext& k);

 private:
  // The opcode table's families, each bound by the source file that holds its handlers
  // (VMExec*.cpp); `is186` adds the 80186's opcodes of the family.
  void bindArithmetic(bool is186);
  void bindGroups(bool is186);
  void bindBCD(bool is186);
  void bindTransfer(bool is186);
  void bindControl(bool is186);
  void bindString(bool is186);
  void bindIO(bool is186);

  TVMRegister& regs() { return FVMCPU->FVMRegister; }
  // Cold: kept out of the flattened slots, so they need no stack frame for it.
  [[gnu::noinline, gnu::cold]] void reportUnhandled(const char* text);
};

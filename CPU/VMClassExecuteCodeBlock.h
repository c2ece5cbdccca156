// TVMExecuteCodeBlock: the 256-entry opcode table and every instruction handler of the
// 8086 core, with the shared stack, jump and interrupt-entry primitives and the repeat
// machinery of the string instructions.
#pragma once

#include <array>
#include <cstdint>

#include "CPU/VMAlu.h"
#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMClassHardware.h"

class TVMDeCodeBlock;
class TVMExecuteCodeBlock;

// One opcode table slot: the opcode's decode form fused with its handler, bound once at
// start-up. Called with the executor that owns the table.
using TVMInsHandler = void (*)(TVMExecuteCodeBlock&);

class TVMExecuteCodeBlock : public TVMHardware {
 public:
  explicit TVMExecuteCodeBlock(TVMCentreProcessorUnit* cpu);

  void setDeCodeBlock(TVMDeCodeBlock* block) { FVMDeCodeBlock = block; }
  void initExecute();
  void fillOpCodeTable();
  void setCurrentHandler(TVMInsHandler handler) { FCurrentHandler = handler; }

  // Shared primitives.
  void pushWord(uint16_t value);
  uint16_t popWord();
  void jumpShort();
  void enterINT(uint8_t vector);
  void raiseHardwareINT(uint8_t vector) { enterINT(vector); }

  // Repeat machinery of the string instructions. The loops are templates on the
  // one-element step, so the step is inlined into a tight loop with no call per element.
  using TVMRepBody = void (TVMExecuteCodeBlock::*)();
  void setRepeat(uint8_t kind, TVMRepBody body) { FRepKind = kind, FRepBody = body; }
  template <int Kind>
  void runRepeat();
  template <int Kind>
  void repeatWhileCX();
  template <int Kind>
  void repeatWhileEqual();
  template <int Kind>
  void repeatWhileNotEqual();
  void stepSIDI(uint16_t size);
  void stepSI(uint16_t size);
  void stepDI(uint16_t size);

  TVMCentreProcessorUnit* FVMCPU = nullptr;
  TVMDeCodeBlock* FVMDeCodeBlock = nullptr;
  std::array<TVMInsHandler, 256> FOpCodeTable{};
  TVMInsHandler FCurrentHandler = nullptr;
  uint8_t* FVMMemory = nullptr;
  uint8_t FRepKind = 0;
  TVMRepBody FRepBody = nullptr;

  // ---- handlers (defined with the table in the implementation) ----
  template <vmalu::TVMAluOp Op, typename T>
  void alu(uint8_t* dest, T src);
  template <typename T>
  void incDec(uint8_t* dest, bool dec);

  template <vmalu::TVMAluOp Op, typename T, bool ToReg>
  void opAluEG();
  template <vmalu::TVMAluOp Op, typename T>
  void opAluAcc();
  template <typename T>
  void opImmGroup();
  template <typename T>
  void opTestEG();
  template <typename T>
  void opTestAcc();
  template <int Reg, bool Dec>
  void opIncDecReg();
  template <int Reg>
  void opPushReg();
  template <int Reg>
  void opPopReg();
  template <uint16_t TVMRegister::*Seg>
  void opPushSeg();
  template <uint16_t TVMRegister::*Seg>
  void opPopSeg();
  template <int Cond>
  void opJcc();
  template <int Kind>
  void opLoop();
  template <typename T>
  void opXchgEG();
  template <int Reg>
  void opXchgAcc();
  template <typename T, bool ToReg>
  void opMovEG();
  template <bool ToSeg>
  void opMovSeg();
  template <typename T, bool ToAcc>
  void opMovAccDirect();
  template <int Reg>
  void opMovRegImm8();
  template <int Reg>
  void opMovRegImm16();
  template <typename T>
  void opMovEImm();
  template <uint16_t TVMRegister::*Seg>
  void opLoadFarPtr();
  template <int Kind>
  void opString();
  template <int Kind>
  void stringBody();
  template <typename T, bool ByCL>
  void opShiftGroup();
  template <typename T>
  void opUnaryGroup();

  void opNop() {}
  void opDaa();
  void opDas();
  void opAaa();
  void opAas();
  void opAam();
  void opAad();
  void opCbw();
  void opCwd();
  void opLea();
  void opPopEv();
  void opCallFar();
  void opPushf();
  void opPopf();
  void opSahf();
  void opLahf();
  void opRetNear();
  void opRetNearImm();
  void opRetFar();
  void opRetFarImm();
  void opInt();
  void opInto();
  void opIret();
  void opXlat();
  void opCallNear();
  void opJmpNear();
  void opJmpFar();
  void opJmpShort();
  void opInAlImm();
  void opOutImmAl();
  void opCmc();
  void opClc();
  void opStc();
  void opCli();
  void opSti();
  void opCld();
  void opStd();
  void opIncDecGroup4();
  void opGroup5();

 private:
  TVMRegister& regs() { return FVMCPU->FVMRegister; }
  void reportUnhandled(const char* text);
  void outPort16();
  void outPortB1();
  uint16_t readFrameFlags(uint32_t& linear);
};

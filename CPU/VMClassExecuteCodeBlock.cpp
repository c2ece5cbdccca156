// The executor: the shared stack, jump and interrupt-entry primitives, the entries of
// prefixes and of opcodes the processor refuses or leaves undefined, and the opcode table,
// which each family of instructions fills from the file that holds its handlers.
#include "CPU/VMExecuteSlots.h"

using namespace vmexec;

TVMExecuteCodeBlock::TVMExecuteCodeBlock(TVMCentreProcessorUnit* cpu) : FVMCPU(cpu) {
  FName = "ExecuteCodeBlock";
  FVMDeCodeBlock = cpu->deCodeBlock();
}

void TVMExecuteCodeBlock::initExecute() {
  FVMMemory = FVMCPU->mainBoard()->getMemory();
  fillOpCodeTable();
}

void TVMExecuteCodeBlock::reportUnhandled(const char* text) {
  writeLog(LogUnhandled, text);
  showMessage(text);
  FVMCPU->haltOnUnhandled();
}

TVMExecContext TVMExecuteCodeBlock::context() {
  return {FVMCPU->FVMRegister,
          *FVMDeCodeBlock,
          *FVMCPU,
          FVMMemory,
          *FVMDeCodeBlock,
          true,
          FVMDeCodeBlock->FRepPrefix,
          FVMDeCodeBlock->FSegPrefix};
}

// ---- shared primitives ----

void TVMExecuteCodeBlock::pushWord(uint16_t value) {
  TVMExecContext k = context();
  pushWord(k, value);
}
uint16_t TVMExecuteCodeBlock::popWord() {
  TVMExecContext k = context();
  return popWord(k);
}
void TVMExecuteCodeBlock::jumpShort() {
  TVMExecContext k = context();
  jumpShort(k);
}
void TVMExecuteCodeBlock::enterINT(uint8_t vector) {
  TVMExecContext k = context();
  enterINT(k, vector);
}

namespace {

// Prefixes are recorded and stepped over, then the instruction's own slot runs; they
// apply to that instruction only.
void prefixEntry(X& x, uint8_t* ins) {
  TVMDeCodeBlock& d = *x.FVMDeCodeBlock;
  uint8_t* op = d.skipPrefixes(ins);
  x.FOpCodeTable[*op](x, op);
  d.clearPrefixes();
}

void refusedEntry(X& x, uint8_t* ins) {
  x.FVMDeCodeBlock->reportRefused(*ins);
}

// The 80186's undefined opcodes: interrupt 6, returning to the instruction's first byte.
void invalidEntry(X& x, uint8_t*) {
  TVMExecContext k = x.context();
  x.opInvalid(k);
}

// A block's instruction that may reach the memory window: run alone through the window
// when it does, else through its own slot; then on to the next.
void windowEntry(TVMCentreProcessorUnit& c, const TVMDecodedIns& d) {
  if (!c.deCodeBlock()->runThroughWindow(d)) return d.FullFn(c, d);
  // IP is where the instruction left it; a stop, a request or a shadow ends the block.
  return runNext<true, false>(c, d);
}

}  // namespace

void TVMExecuteCodeBlock::fillOpCodeTable() {
  FCachedStop[0] = &stopEntry<false>;
  FCachedStop[1] = &stopEntry<true>;
  FWindowSlot = &windowEntry;
  const bool is186 = FVMCPU->model() == TVMCpuModel::I80186;
  // Refused opcodes (on the 8086 0F 60-6F C0 C1 C8 C9 D6 F1) report themselves, the
  // 80186's undefined ones raise interrupt 6; prefixes (26 2E 36 3E F0 F2 F3) are recorded
  // and the instruction they precede runs. None is ever decoded into a block.
  const auto& forms = is186 ? DeCodeForms186 : DeCodeForms;
  for (int op = 0; op < 256; ++op) {
    if (forms[op] == TVMDeCodeForm::Refused) FOpCodeTable[op] = &refusedEntry;
    if (forms[op] == TVMDeCodeForm::Invalid) FOpCodeTable[op] = &invalidEntry;
    if (forms[op] == TVMDeCodeForm::Prefix) FOpCodeTable[op] = &prefixEntry;
    if (is186Opcode(static_cast<uint8_t>(op)) && !is186)
      std::memset(FCachedSlots[0][0][op], 0, sizeof FCachedSlots[0][0][op]),
          std::memset(FCachedSlots[0][1][op], 0, sizeof FCachedSlots[0][1][op]);
  }
  bindArithmetic(is186);
  bindGroups(is186);
  bindBCD(is186);
  bindTransfer(is186);
  bindControl(is186);
  bindString(is186);
  bindIO(is186);
}

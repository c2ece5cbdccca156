// The processor's register reset, the report of lazy-flag failures, FLAGS packing, and the
// single step that the decode loop, the conformance runner and the tests share.
#include "CPU/VMClassCentreProcessorUnit.h"

#include "CPU/VMAlu.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "CPU/VMClassExecuteCodeBlock.h"
#include "VMClassMainBoard.h"

TVMCentreProcessorUnit::TVMCentreProcessorUnit() {
  FVMExecuteBlock = std::make_unique<TVMExecuteCodeBlock>(this);
  FVMDeCodeBlock = std::make_unique<TVMDeCodeBlock>(this);
  FVMExecuteBlock->setDeCodeBlock(FVMDeCodeBlock.get());
  FVMDeCodeBlock->setExecuteBlock(FVMExecuteBlock.get());
  FStopRequest = &FVMDeCodeBlock->FStop;
}

TVMCentreProcessorUnit::~TVMCentreProcessorUnit() = default;

void TVMCentreProcessorUnit::attachMainBoard(TVMMainBoard* board) {
  FVMMainBoard = board;
  FMemory = board->getMemory();
  FTime = &board->FTime;
  board->FVMCPU = this;  // the link goes both ways: devices take the processor from the board
  reset();
  FVMDeCodeBlock->startDeCode();
  FVMExecuteBlock->initExecute();
}

void TVMCentreProcessorUnit::setModel(TVMCpuModel model) {
  FModel = model;
  FVMDeCodeBlock->setModel(model);
  FVMExecuteBlock->fillOpCodeTable();
}

void TVMCentreProcessorUnit::reset() {
  FName = "VMCentreProcessorUnit";
  FIrqPending.store(0);
  FLegacyLines.store(0);
  clearInterruptState();
  resetFlags();
  TVMRegister& r = FVMRegister;
  r.eax = 0x0000AA55, r.ebx = 0, r.ecx = 1, r.edx = 0;
  r.esp = 0x0000FFFE, r.ebp = 0, r.edi = 0x00000400, r.esi = 0x00000293;
  r.ds = r.es = r.ss = r.cs = 0;
  r.ip = 0x7C00;
}

void TVMCentreProcessorUnit::step() {
  if (isHalted()) return;
  FVMDeCodeBlock->stepInstruction();
}

uint32_t TVMCentreProcessorUnit::stepBlock(uint32_t limit) {
  if (isHalted()) return 0;
  return FVMDeCodeBlock->stepBlock(limit);
}

uint64_t TVMCentreProcessorUnit::runLoop(uint64_t limit) {
  return FVMDeCodeBlock->runLoop(limit);
}

// Takes nothing: the byte stays set for the loop (acquire, so what was stored before it
// was set is seen). A raiser stores the byte, then takes and drops the lock before it
// notifies, so a sleeper that found the byte clear under the lock is already waiting when
// the notification comes. Once the clocks fall due, the byte is set here.
void TVMCentreProcessorUnit::sleepUntilAttention() {
  auto set = [this] { return FAttention.load(std::memory_order_acquire) != 0; };
  std::unique_lock<std::mutex> lock(FSleepLock);
  if (FInterrupts == nullptr || FNextDue == MachineTimeNever) {
    FSleepWake.wait(lock, set);
    return;
  }
  if (!FSleepWake.wait_for(lock, FTime->hostDelayUntil(FNextDue), set))
    FAttention.store(1, std::memory_order_relaxed);
}

int TVMCentreProcessorUnit::acknowledgeIRQ() {
  // Cleared first: a request raised from now on sets it again.
  FIrqPending.store(0, std::memory_order_seq_cst);
  bool more = false;
  int vector = -1;
  if (FInterrupts != nullptr) {
    vector = FInterrupts->acknowledge(more);
  } else if (const uint8_t lines = FLegacyLines.load(std::memory_order_acquire); lines != 0) {
    const int line = __builtin_ctz(lines);
    FLegacyLines.fetch_and(static_cast<uint8_t>(~(1u << line)), std::memory_order_acq_rel);
    more = (lines & (lines - 1)) != 0;
    vector = 8 + line;
  }
  if (more) FIrqPending.store(1, std::memory_order_relaxed);
  return vector;
}

void TVMCentreProcessorUnit::haltOnUnhandled() {
  FHalted.store(true, std::memory_order_release);
  FVMDeCodeBlock->stopDeCode();
}

void TVMCentreProcessorUnit::repeatCurrentInstruction() {
  FVMRegister.ip = FInsStartIP;
}

// ---- lazy flags ----

void TVMCentreProcessorUnit::reportLazyFailures() {
  for (int i = 0; i < FLazyFailureCount; ++i) {
    writeLog(LogUnhandled, FLazyFailures[i]);
    showMessage(FLazyFailures[i]);
  }
  FLazyFailureCount = 0;
  haltOnUnhandled();
}

// ---- FLAGS word ----

void TVMCentreProcessorUnit::setFlagsWord(uint16_t w) {
  loadFlagsWord(w);
  noteFlagsLoaded();
}

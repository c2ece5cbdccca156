// The processor's register reset, the report of lazy-flag failures, FLAGS packing, and the
// single step that the decode loop, the conformance runner and the tests share.
#include "CPU/VMClassCentreProcessorUnit.h"

#ifdef _WIN32
#include <chrono>
#include <thread>
#endif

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
  FKeyBoardINTPending.store(0);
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
// was set is seen). The Windows C++ runtime's atomic wait (a condition variable shared
// through a pool) can miss a notify that comes just before it sleeps, and a stop request is
// notified once; there the byte is looked at again every millisecond instead.
void TVMCentreProcessorUnit::sleepUntilAttention() {
#ifdef _WIN32
  while (FAttention.load(std::memory_order_acquire) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
  FAttention.wait(0, std::memory_order_acquire);
#endif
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

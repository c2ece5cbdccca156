// The processor's register reset, the report of lazy-flag failures, FLAGS packing, and the
// single step that the decode loop, the conformance runner and the tests share.
#include "CPU/VMClassCentreProcessorUnit.h"

#include <algorithm>
#include <chrono>
#include <thread>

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
  FTime->useCycleCounter(&FCycles);
  board->FVMCPU = this;  // the link goes both ways: devices take the processor from the board
  reset();
  FVMDeCodeBlock->startDeCode();
  FVMExecuteBlock->initExecute();
}

bool TVMCentreProcessorUnit::setEngine(TVMEngine engine, uint32_t hotRuns) {
  return FVMDeCodeBlock->setEngine(engine, hotRuns);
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
// the notification comes. Once the clocks fall due, the byte is set here. A deterministic
// run does not sleep while something is due: machine time moves on to it (or to the
// script's next cycle point) at once, and the loop looks at the clocks there.
void TVMCentreProcessorUnit::sleepUntilAttention(bool forOthers) {
  const uint32_t wakes = FWakes.load(std::memory_order_acquire);
  auto set = [this, forOthers, wakes] {
    return forOthers ? FWakes.load(std::memory_order_acquire) != wakes
                     : FAttention.load(std::memory_order_acquire) != 0;
  };
  FCycleCheck = 0;  // whatever ends the sleep, the clocks are looked at next
  if (FInterrupts != nullptr && FTime->deterministic()) {
    uint64_t until = FTime->cyclesAt(FNextDue);
    if (FTime->lockStep()) until = std::min(until, FTime->parkCycles());
    if (until != UINT64_MAX) {
      if (until > cycles()) FCycles.store(until, std::memory_order_relaxed);
      FAttention.store(1, std::memory_order_relaxed);
      return;
    }
  }
  FPaceHz = 0;  // the time slept is not run: the pace is measured again from its end
  std::unique_lock<std::mutex> lock(FSleepLock);
  if (FInterrupts == nullptr || FNextDue == MachineTimeNever || FTime->deterministic()) {
    FSleepWake.wait(lock, set);
    return;
  }
  // The host wakes a sleeper late, by up to a few milliseconds on a virtual machine: for a
  // timer faster than that (a program that plays 1-bit sound from IRQ0 at a few kHz) whole
  // interrupts would be lost, so a wait shorter than SpinBelow is spent awake, looking at
  // the clock, as the chip would spend it. The BIOS's 18.2 Hz tick sleeps.
  constexpr std::chrono::milliseconds SpinBelow{1};
  const auto delay = FTime->hostDelayUntil(FNextDue);
  if (delay >= SpinBelow) {
    if (!FSleepWake.wait_for(lock, delay, set)) FAttention.store(1, std::memory_order_relaxed);
    return;
  }
  lock.unlock();
  const auto due = std::chrono::steady_clock::now() + delay;
  while (!set() && std::chrono::steady_clock::now() < due) std::this_thread::yield();
  FAttention.store(1, std::memory_order_relaxed);
}

void TVMCentreProcessorUnit::keepTime() {
  const uint64_t now = cycles();
  if (FInterrupts == nullptr) {
    FCycleCheck = now + HostCheckCycles;
    return;
  }
  TVMMachineTime& time = *FTime;
  const uint64_t hz = time.paceHz();
  if (hz != 0 && (now >= FPaceNext || hz != FPaceHz))
    pace(hz);
  else if (hz == 0)
    FPaceHz = 0;  // switched to max: measured anew when the pace comes back
  if (time.lockStep() && now >= time.parkCycles())
    time.park([this] { return FStopRequest->load(std::memory_order_relaxed); });
  uint64_t next;
  if (time.deterministic()) {
    next = time.cyclesAt(FNextDue);
    if (time.lockStep()) next = std::min(next, time.parkCycles());
  } else {
    next = now + HostCheckCycles;
    // Paced, the next thing due is about as many cycles away as the pace runs in the time
    // until then.
    if (hz != 0 && FNextDue != MachineTimeNever) {
      const TVMNanoseconds left = std::max<TVMNanoseconds>(0, FNextDue - time.now());
      next = std::min(next, now + static_cast<uint64_t>(static_cast<double>(left) * 1e-9 *
                                                        static_cast<double>(hz)));
    }
  }
  if (hz != 0) next = std::min(next, FPaceNext);
  FCycleCheck = std::max(next, now + 1);
}

// The pace: the cycles run since the pace was last set, at `hz`, are a host time; the
// processor sleeps while it is ahead of the host clock, in slices that end at once on a
// stop. Behind it (its thread was not scheduled for a while), it runs at full speed until
// it has caught up, so that a program counting instructions between two timer ticks still
// counts what it would on the chip; more than MaxLag behind (a host too slow for the
// pace, a machine that was suspended) is not made up: the pace is measured from there.
void TVMCentreProcessorUnit::pace(uint64_t hz) {
  using namespace std::chrono;
  constexpr nanoseconds MaxLag = milliseconds(100);
  const auto hostNow = steady_clock::now();
  const uint64_t now = cycles();
  // Looked at every half millisecond of cycles, so the pace never strays more than that
  // plus a slice from the host clock.
  FPaceNext = now + std::max<uint64_t>(hz / 2000, 1);
  if (hz != FPaceHz) {
    FPaceHz = hz;
    FPaceHost = hostNow;
    FPaceCycles = now;
    return;
  }
  const uint64_t ran = now - FPaceCycles;
  const auto due = FPaceHost + seconds(ran / hz) + nanoseconds((ran % hz) * 1'000'000'000 / hz);
  if (due > hostNow) {
    std::unique_lock<std::mutex> lock(FSleepLock);
    FSleepWake.wait_until(lock, due,
                          [this] { return FStopRequest->load(std::memory_order_relaxed); });
  } else if (hostNow - due > MaxLag) {
    FPaceHost = hostNow - MaxLag;
    FPaceCycles = now;
  }
  // Measured from a recent point, so that the sums stay small.
  if (ran > hz) {
    FPaceHost = due;
    FPaceCycles = now;
  }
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

void TVMCentreProcessorUnit::setMemoryWindow(TVMMemoryWindow* window, uint32_t start,
                                             uint32_t bytes) {
  FWindow = window;
  FWindowStart = window != nullptr ? start : 0;
  FWindowBytes = window != nullptr ? bytes : 0;
  if (FVMDeCodeBlock != nullptr) FVMDeCodeBlock->decodeAgain();
}

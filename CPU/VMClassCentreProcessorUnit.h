// TVMCentreProcessorUnit: the 8086's architectural state (register file, the flags kept as
// TVMFlags describes, the pending keyboard-interrupt byte, the interrupt rules), and the
// owner of the decoder and the executor that run instructions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>
#include <chrono>
#include <mutex>

#include "CPU/VMFlags.h"
#include "CPU/VMMemoryWindow.h"
#include "CPU/VMOpCodeTable.h"
#include "CPU/VMTranslator.h"
#include "VMClassHardware.h"
#include "VMClassMainBoard.h"
#include "VMMachineTime.h"

class TVMMainBoard;
class TVMDeCodeBlock;
class TVMExecuteCodeBlock;
class TVMDebugHook;
struct TVMDecodedIns;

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

// What the processor asks of the board's interrupt controller and clocks.
class TVMInterruptSource {
 public:
  virtual ~TVMInterruptSource() = default;
  // Any thread: a device raised request line `line` (an edge); the controller notes it and
  // tells the processor (noteIRQRequest).
  virtual void request(int line) = 0;
  // Processor thread: machine time is `now`; raise what has fallen due since the last
  // call, and say when something next falls due (MachineTimeNever when nothing will).
  virtual TVMNanoseconds advanceTime(TVMNanoseconds now) = 0;
  // Processor thread, at a boundary with IF set: the vector of the highest request that
  // may be taken, now in service, or -1; `more` tells whether another may still be taken.
  virtual int acknowledge(bool& more) = 0;
};

class TVMCentreProcessorUnit : public TVMHardware, public TVMFlags {
 public:
  TVMCentreProcessorUnit();
  ~TVMCentreProcessorUnit() override;

  // Keeps the board, resets the registers, starts the decoder and fills the opcode table.
  void attachMainBoard(TVMMainBoard* board);
  // The processor model: the 8086 by default, or the 80186/80188 with the instructions it
  // added. Set before the processor runs.
  void setModel(TVMCpuModel model);
  TVMCpuModel model() const { return FModel; }
  // The engine of the decoded blocks (TVMDeCodeBlock::setEngine): the slots alone, or host
  // code for the blocks that ran `hotRuns` times. False where the translator is not built.
  bool setEngine(TVMEngine engine, uint32_t hotRuns = 16);
  // Start values: CS:IP = 0000:7C00, AX = AA55h, SP = FFFEh, FLAGS = 0293h (IF set).
  void reset();

  // Executes exactly one instruction (prefixes included, a REP string instruction to its
  // end) through the decode-and-dispatch path the loop uses, then takes what is due after
  // it by the interrupt rules: a keyboard interrupt that IF allows, a trap. While a HLT
  // waits, a step runs no instruction and only takes a keyboard interrupt that has become
  // deliverable. Does nothing once the processor has halted on an unhandled case.
  void step();
  // Runs instructions through the decoded-block engine the processor thread's loop uses:
  // up to `limit` instructions, ending early at the end of a decoded block, where the loop
  // would look up from the instructions, or on a halt. The state afterwards equals that of
  // step() called as many times as the count returned (0 when nothing ran: halted, or a
  // HLT still waits).
  uint32_t stepBlock(uint32_t limit = UINT32_MAX);
  // Runs the processor thread's own loop (block look-up, chaining, blocks that run
  // themselves again), bounded: until at least `limit` instructions ran, a HLT would wait,
  // or a stop or halt. It ends only at a plain boundary (no interrupt shadow, no armed
  // trap), so it may run past the limit by more than one block. Returns how many ran; the state
  // then equals that of step() called as many times.
  uint64_t runLoop(uint64_t limit);
  // Sleeps until another thread sets the attention byte (a key, a stop request, a
  // debugger) or the clocks fall due, which sets it; returns at once when it is set. With
  // `forOthers`, only what another thread raises from now on or the clocks end it, not a
  // byte the processor set itself (the STI of the firmware's keyboard wait sets it for its
  // shadow): for the keyboard's waits, which sleep in the middle of an instruction.
  void sleepUntilAttention(bool forOthers = false);

  // An unhandled case (opcode, group field, lazy flag, video mode, clock function) has
  // been reported: the processor executes no further instruction, and the loop ends.
  void haltOnUnhandled();
  bool isHalted() const { return FHalted.load(std::memory_order_acquire); }
  // Reports the lazy-flag failures noted during the instruction that just finished, in
  // the order they happened, then halts. The decode loop and the single step call it.
  void reportLazyFailures();

  // Device services that must wait (a read-key call on an empty buffer) ask for the
  // current instruction to run again: IP goes back to its first byte, prefixes included.
  void repeatCurrentInstruction();

  // Loads the whole FLAGS word (POPF, IRET, a debugger): every flag stored, none pending;
  // the loop looks up if a trap is now armed or a waiting key can be taken.
  void setFlagsWord(uint16_t w);

  // Hands the `bytes` bytes of guest memory from linear address `start` on to `window`
  // (null: no window, all memory plain). Processor thread (a device service), or before the
  // processor runs; decoded code is decoded again.
  void setMemoryWindow(TVMMemoryWindow* window, uint32_t start, uint32_t bytes);
  TVMMemoryWindow* memoryWindow() const { return FWindow; }

  TVMMainBoard* mainBoard() const { return FVMMainBoard; }
  TVMDeCodeBlock* deCodeBlock() const { return FVMDeCodeBlock.get(); }
  TVMExecuteCodeBlock* executeBlock() const { return FVMExecuteBlock.get(); }

  // --- state ---
  TVMMainBoard* FVMMainBoard = nullptr;
  uint8_t* FMemory = nullptr;  // the board's guest memory, for the decoded slots
  // The last decoded instruction that ran: the slot that ends a run of a block sets it.
  const TVMDecodedIns* FLastRun = nullptr;
  // The translator's host code goes on from a block to the next by itself, without the
  // loop, only while the cycle count stays below FChainCycles (the loop sets it before a
  // block runs: at most the clocks' next look; 0 keeps host code to the block it was
  // entered for). It is also the host code's only look at the attention byte: whatever sets
  // the byte while host code runs clears the bound as well (another thread in
  // raiseAttention, the host code itself after a slot it called set it). FChained counts
  // the instructions of the blocks it went on from.
  std::atomic<uint64_t> FChainCycles{0};
  uint64_t FChained = 0;
  // The address of the last memory operand an instruction formed, for the diagnostic
  // trace; null until one was.
  uint8_t* FTraceOperand = nullptr;
  // Pages of guest memory that decoded code was ever taken from (the decoder marks them):
  // after a store the decoded slots look here first, without going through the decoder.
  static constexpr uint32_t CodePageBits = 10;
  uint8_t FCodePages[(GuestMemorySize + GuestMemorySpare) / (1u << CodePageBits) + 2] = {};
  // Whether `bytes` bytes (up to a page) from linear address `at` on may hold decoded code.
  bool mayHoldCode(uint32_t at, uint32_t bytes) const {
    return (FCodePages[at >> CodePageBits] | FCodePages[(at + bytes - 1) >> CodePageBits]) != 0;
  }
  std::unique_ptr<TVMDeCodeBlock> FVMDeCodeBlock;
  std::unique_ptr<TVMExecuteCodeBlock> FVMExecuteBlock;
  // Set when an interrupt request may be deliverable: by a device that raised its line
  // (any thread), and by the interrupt controller when an EOI or a new mask lets a waiting
  // one through. Between instructions, with IF set, the loop asks for the vector
  // (acknowledgeIRQ), which clears it unless another is still due.
  std::atomic<uint8_t> FIrqPending{0};
  // Set whenever the decode loop must look up from the instructions: a stop request, a
  // noted lazy-flag failure, an interrupt request, an interrupt shadow, a set trap flag,
  // IF set while a request waits, a HLT, or time to look at the clocks. The loop tests this
  // one byte before each block and sorts out the reason only when it is set. A halted loop
  // sleeps on it.
  std::atomic<uint8_t> FAttention{1};
  // Counts the attention raised by other threads (raiseAttention), for the sleeps that wake
  // only for those.
  std::atomic<uint32_t> FWakes{0};
  // A device raised interrupt request line `line` (0-7; any thread): through the board's
  // interrupt controller when there is one; without one (a bare processor under test) the
  // lowest raised line is taken as vector 8 + line.
  void raiseIRQ(int line) {
    if (FInterrupts != nullptr) {
      FInterrupts->request(line);
    } else {
      FLegacyLines.fetch_or(static_cast<uint8_t>(1u << line), std::memory_order_acq_rel);
      noteIRQRequest();
    }
  }
  // The keyboard's line.
  void raiseKeyBoardINT() { raiseIRQ(1); }
  // A request may now be deliverable (any thread): the pending byte first, then the
  // attention byte (release), so the loop that sees the second finds the first.
  void noteIRQRequest() {
    FIrqPending.store(1, std::memory_order_release);
    raiseAttention();
  }
  // The same on the processor thread itself: nobody sleeps to be woken.
  void noteIRQRequestHere() {
    FIrqPending.store(1, std::memory_order_relaxed);
    FAttention.store(1, std::memory_order_relaxed);
  }
  // Processor thread, at a boundary with IF set: the vector of the interrupt to take now
  // (marked in service by the controller), or -1 when none is.
  int acknowledgeIRQ();
  // Another thread asks the loop to look up (release, so the loop that takes the byte sees
  // what was stored before), and wakes it if it sleeps: the keyboard, a stop request, a
  // debugger.
  // The bound of the translator's host code goes to 0 after the byte is set (both in the
  // single order of seq_cst operations that the loop's setting of the bound takes part in),
  // so host code that is going from block to block stops at the next block's end.
  void raiseAttention() {
    FAttention.store(1, std::memory_order_seq_cst);
    FChainCycles.store(0, std::memory_order_seq_cst);
    FWakes.fetch_add(1, std::memory_order_release);
    { std::lock_guard<std::mutex> lock(FSleepLock); }
    FSleepWake.notify_all();
  }

  // ---- cycles and machine time (processor thread) ----
  // The clocks run so far, counted as VMOpCodeTable.h says. Only the processor thread
  // writes it; a deterministic run's time base reads it from any thread.
  std::atomic<uint64_t> FCycles{0};
  uint64_t cycles() const { return FCycles.load(std::memory_order_relaxed); }
  // Adds `n` clocks; returns the count now.
  uint64_t addCycles(uint64_t n) {
    const uint64_t now = cycles() + n;
    FCycles.store(now, std::memory_order_relaxed);
    return now;
  }
  // The loop looks at the clocks (sets the attention byte) once the count reaches this.
  uint64_t FCycleCheck = 0;
  // Clocks between two looks at the host clock while nothing else asks for one sooner:
  // a few microseconds at full speed, often enough for a timer at tens of kHz.
  static constexpr uint64_t HostCheckCycles = 1u << 15;

  // The board's interrupt controller and clocks, and the machine's time base; null for a
  // bare processor, which has neither.
  TVMInterruptSource* FInterrupts = nullptr;
  TVMMachineTime* FTime = nullptr;
  // When the clocks next raise something (machine time); the loop looks at the clocks once
  // they are due, and every sleep of the processor thread ends then.
  TVMNanoseconds FNextDue = MachineTimeNever;
  // A device changed when something next falls due (a timer was reprogrammed): the loop
  // looks at the clocks after the block under way, and works out its next look there.
  void noteDue(TVMNanoseconds at) {
    if (at < FNextDue) {
      FNextDue = at;
      FCycleCheck = 0;
      FChainCycles.store(0, std::memory_order_relaxed);  // the block under way is the last
    }
  }
  // Lets the clocks raise what has fallen due by now, and what another thread handed a
  // device since the last look (requestTimePoll); then keeps the pace, waits at a script's
  // cycle point, and says when the loop looks next (keepTime).
  void pollTime() {
    if (FInterrupts != nullptr) {
      const TVMNanoseconds now = FTime->now();
      if (now >= FNextDue || FTimePollWanted.load(std::memory_order_relaxed)) {
        FTimePollWanted.store(0, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        FNextDue = FInterrupts->advanceTime(now);
      }
    }
    keepTime();
  }
  // Any thread: a device has something new for the processor's next look at the clocks
  // (a key for port 60h); wakes a sleeping processor.
  void requestTimePoll() {
    FTimePollWanted.store(1, std::memory_order_release);
    raiseAttention();
  }
  std::atomic<uint8_t> FTimePollWanted{0};

  // ---- interrupt rules (processor thread only) ----
  // After a load of a segment register the next instruction runs before any interrupt or
  // trap is taken, so a stack switch (MOV SS, then MOV SP) is never split. After STI the
  // next instruction runs before a keyboard interrupt is taken (a trap still follows it).
  enum : uint8_t { ShadowNone, ShadowSTI, ShadowSegment };
  uint8_t FInterruptShadow = ShadowNone;
  // TF was set when the current instruction started: interrupt 1 follows it.
  bool FTrapArmed = false;
  // A HLT is waiting for an interrupt it can take, or for the machine to stop.
  bool FHaltWait = false;
  // A debugger that steps holds interrupt requests back until it lets the program run.
  bool FIrqHold = false;
  // Forgets a shadow, an armed trap and a waiting HLT: for a reset, or a test harness that
  // loads a whole new processor state.
  void clearInterruptState() {
    FInterruptShadow = ShadowNone;
    FTrapArmed = FHaltWait = false;
  }
  void beginInterruptShadow(uint8_t kind) {
    FInterruptShadow = kind;
    FAttention.store(1, std::memory_order_relaxed);
  }
  void enterHaltWait() {
    FHaltWait = true;
    FAttention.store(1, std::memory_order_relaxed);
  }
  // A FLAGS word was loaded (POPF, IRET, STI): the loop looks up if a trap is now armed or
  // a request that IF kept waiting can now be taken.
  void noteFlagsLoaded() {
    if (FFlags.TF || (FFlags.IF && FIrqPending.load(std::memory_order_relaxed)))
      FAttention.store(1, std::memory_order_relaxed);
  }
  // An interrupt request may be taken now: one may be deliverable and IF is set.
  bool irqDeliverable() const { return FFlags.IF && FIrqPending.load(std::memory_order_acquire); }
  TVMRegister FVMRegister{};
  TVMCpuModel FModel{};

  // Offset of the first byte (first prefix) of the instruction being executed.
  uint16_t FInsStartIP = 0;

  // A debugger's hook (VMDebugHook.h), asked at instruction boundaries while the attention
  // byte is set; not owned. Set before the processor thread starts, cleared after it ends.
  TVMDebugHook* FDebugHook = nullptr;

  // Asks the decode loop to stop before the next instruction: the decoder's FStop first,
  // then the attention byte (release), so the loop that sees the second finds the first.
  // The decoder's stopDeCode and a noted lazy-flag failure both come here.
  void requestStop() {
    FStopRequest->store(true, std::memory_order_relaxed);
    raiseAttention();
    if (FTime != nullptr) FTime->wakeParked();  // a processor waiting at a script's point
  }

  std::atomic<bool>* FStopRequest = nullptr;  // the decoder's FStop

  // The memory window (setMemoryWindow): its device, first linear address and size.
  TVMMemoryWindow* FWindow = nullptr;
  uint32_t FWindowStart = 0, FWindowBytes = 0;
  bool inWindow(uint32_t linear) const { return linear - FWindowStart < FWindowBytes; }

 private:
  // A noted lazy-flag failure stops the loop after the instruction (requestStop).
  void stopForLazyFailure() override { requestStop(); }

  std::atomic<bool> FHalted{false};
  // Lines raised on a processor without an interrupt controller.
  std::atomic<uint8_t> FLegacyLines{0};
  // Where the processor thread sleeps (HLT, a keyboard wait) until the attention byte is
  // set or the clocks fall due.
  std::mutex FSleepLock;
  std::condition_variable FSleepWake;

  // After a look at the clocks: the pace kept, a script's cycle point waited at, and the
  // loop's next look set.
  [[gnu::noinline]] void keepTime();
  // Pacing: the host time and cycle count the pace is measured from, the pace it was set
  // for (0: none), and the count at which it is measured next.
  void pace(uint64_t hz);
  std::chrono::steady_clock::time_point FPaceHost{};
  uint64_t FPaceCycles = 0, FPaceHz = 0, FPaceNext = 0;
};

// TVMMachineTime: the machine's one time base. Everything the guest can observe of time
// reads it: the timer's counters and IRQ0 (and through them the BIOS tick count), the
// retrace bits of port 3DAh, the keyboard's pace, the processor's sleeps in HLT and in the
// keyboard waits, the date the clock starts with, and a script's --wait.
//
// By default machine time is the host's steady clock from the moment the machine was
// built. A deterministic run takes it from the processor's cycle counter instead, at a
// fixed clock (4.77 MHz unless --speed names another): time then moves only as
// instructions run (a HLT skips ahead to the next thing due), so that whatever the host
// does, the guest sees the same times at the same instructions.
//
// Pacing is separate: with a speed set, the processor thread sleeps in short slices so
// that its cycles follow the host clock at that rate; the UI thread may switch pacing off
// and on while the machine runs (a front end's key between the chosen speed and max).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "Host/VMHost.h"

// Machine time in nanoseconds; "never" for a deadline nothing sets.
using TVMNanoseconds = int64_t;
constexpr TVMNanoseconds MachineTimeNever = std::numeric_limits<int64_t>::max();

// How a run keeps time (--speed, --deterministic, --start-time).
struct TVMTimeSettings {
  // The processor's pace in cycles per second; 0 for as fast as the host runs (max).
  uint64_t SpeedHz = 0;
  // Machine time from the cycle counter instead of the host clock.
  bool Deterministic = false;
  // The date and time the machine's clock starts with; none for the host's local time
  // (a deterministic run without one starts at DeterministicStart).
  std::optional<TVMHostTime> StartTime;
};

// The clock a deterministic run converts cycles at when no speed is given: the 8088's
// of an IBM PC/XT, as --speed 4.77 names it.
constexpr uint64_t DeterministicClockHz = 4'770'000;
// The speeds --speed takes, in cycles per second.
constexpr uint64_t MinSpeedHz = 100'000, MaxSpeedHz = 1'000'000'000;
// Where a deterministic run's clock starts unless --start-time says otherwise:
// Monday 1 January 1990, midnight.
inline constexpr TVMHostTime DeterministicStart{1990, 1, 1, 1, 0, 0, 0, 0};

class TVMMachineTime {
 public:
  TVMMachineTime() : FStart(hostNow()) {}

  // Takes the run's settings; before the processor thread starts.
  void configure(const TVMTimeSettings& settings);
  const TVMTimeSettings& settings() const { return FSettings; }
  bool deterministic() const { return FSettings.Deterministic; }
  // The clock cycles are converted at in a deterministic run.
  uint64_t clockHz() const { return FClockHz; }

  // Nanoseconds of machine time since the machine was built (or what a test's source says).
  TVMNanoseconds now() const {
    if (FSource) return FSource();
    if (FSettings.Deterministic && FCycles != nullptr)
      return timeOfCycles(FCycles->load(std::memory_order_relaxed));
    return hostNow() - FStart;
  }
  // How long, in host time, until machine time reaches `at` (0 when it has): for machine
  // time on the host clock; a deterministic run reaches it only by running.
  std::chrono::nanoseconds hostDelayUntil(TVMNanoseconds at) const {
    const TVMNanoseconds left = at - now();
    return std::chrono::nanoseconds(left > 0 ? left : 0);
  }

  // Deterministic runs: the machine time at a cycle count, and the first cycle count at
  // which machine time has reached `at`.
  TVMNanoseconds timeOfCycles(uint64_t cycles) const;
  uint64_t cyclesAt(TVMNanoseconds at) const;
  // The processor's counter that a deterministic run reads its time from (attachMainBoard).
  void useCycleCounter(const std::atomic<uint64_t>* cycles) { FCycles = cycles; }

  // The pace the processor keeps, in cycles per second (0: max); any thread. The UI thread
  // switches between the chosen speed and max with togglePacing.
  uint64_t paceHz() const { return FPaceHz.load(std::memory_order_relaxed); }
  // Switches between the run's --speed and max; returns the new pace (0: max). Does nothing
  // for a run without --speed.
  uint64_t togglePacing();

  // ---- lock-step (deterministic scripts) ----
  // A script that runs beside a deterministic machine looks at it only while the processor
  // waits at a cycle point of the script's choosing, so that what the script sees and does
  // happens at the same instruction every run. The processor thread parks at the first
  // boundary at or past the point; runUntil moves the point on and waits for it there.
  // Script thread: lets the machine run until machine time `at`, and returns once the
  // processor waits there; false when `giveUp` (host) passed first, or the processor
  // stopped running (halted, stopped) without reaching it.
  bool runUntil(TVMNanoseconds at, std::chrono::steady_clock::time_point giveUp);
  // Whether a script drives the machine in lock-step (set before the processor starts).
  void setLockStep(bool on) { FLockStep = on && FSettings.Deterministic; }
  bool lockStep() const { return FLockStep; }
  // Processor thread: the cycle count it parks at (max when none).
  uint64_t parkCycles() const { return FParkAt.load(std::memory_order_acquire); }
  // Processor thread, at a boundary at or past parkCycles(): waits until the script moves
  // the point on or `stopping` says the processor is to stop (it is asked again whenever
  // wakeParked is called).
  void park(const std::function<bool()>& stopping);
  // Any thread: a parked processor looks at `stopping` again (a stop request).
  void wakeParked();
  // The processor thread ended: a script waiting in runUntil returns.
  void processorEnded();

  // A test's own clock; empty for the host's.
  std::function<TVMNanoseconds()> FSource;

 private:
  static TVMNanoseconds hostNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  TVMNanoseconds FStart;
  TVMTimeSettings FSettings;
  uint64_t FClockHz = DeterministicClockHz;
  const std::atomic<uint64_t>* FCycles = nullptr;  // the processor's counter
  std::atomic<uint64_t> FPaceHz{0};

  bool FLockStep = false;
  std::atomic<uint64_t> FParkAt{0};
  std::mutex FParkLock;
  std::condition_variable FParkWake;
  bool FParked = false;
  bool FEnded = false;
};

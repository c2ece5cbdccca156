// The machine's time base: the run's settings, the conversions between cycles and machine
// time, pacing's switch, and the lock-step in which a script looks at a deterministic run.
#include "VMMachineTime.h"

#include <algorithm>

namespace {
constexpr uint64_t NanosecondsPerSecond = 1'000'000'000;
}  // namespace

void TVMMachineTime::configure(const TVMTimeSettings& settings) {
  FSettings = settings;
  FClockHz = settings.SpeedHz != 0 ? settings.SpeedHz : DeterministicClockHz;
  FPaceHz.store(settings.SpeedHz, std::memory_order_relaxed);
}

// In two parts, so that nothing overflows for any count a run reaches: whole seconds, then
// the remainder (below the clock rate, at most 10^9) times 10^9.
TVMNanoseconds TVMMachineTime::timeOfCycles(uint64_t cycles) const {
  const uint64_t seconds = cycles / FClockHz, rest = cycles % FClockHz;
  return static_cast<TVMNanoseconds>(seconds * NanosecondsPerSecond +
                                     rest * NanosecondsPerSecond / FClockHz);
}

uint64_t TVMMachineTime::cyclesAt(TVMNanoseconds at) const {
  if (at <= 0) return 0;
  if (at == MachineTimeNever) return UINT64_MAX;
  const uint64_t t = static_cast<uint64_t>(at);
  const uint64_t seconds = t / NanosecondsPerSecond, rest = t % NanosecondsPerSecond;
  // Rounded up: the first count whose time is at or past `at`.
  uint64_t cycles =
      seconds * FClockHz + (rest * FClockHz + NanosecondsPerSecond - 1) / NanosecondsPerSecond;
  while (cycles > 0 && timeOfCycles(cycles - 1) >= at) --cycles;
  while (timeOfCycles(cycles) < at) ++cycles;
  return cycles;
}

uint64_t TVMMachineTime::togglePacing() {
  if (FSettings.SpeedHz == 0) return 0;
  const uint64_t next = paceHz() == 0 ? FSettings.SpeedHz : 0;
  FPaceHz.store(next, std::memory_order_relaxed);
  return next;
}

bool TVMMachineTime::runUntil(TVMNanoseconds at, std::chrono::steady_clock::time_point giveUp) {
  const uint64_t target = cyclesAt(at);
  std::unique_lock<std::mutex> lock(FParkLock);
  if (FEnded) return false;
  // A point already passed: the processor waits where it is.
  if (FParked && FCycles != nullptr && FCycles->load(std::memory_order_relaxed) >= target)
    return true;
  FParked = false;
  FParkAt.store(target, std::memory_order_release);
  FParkWake.notify_all();
  const bool reached = FParkWake.wait_until(lock, giveUp, [this] { return FParked || FEnded; });
  return reached && FParked;
}

void TVMMachineTime::park(const std::function<bool()>& stopping) {
  std::unique_lock<std::mutex> lock(FParkLock);
  FParked = true;
  FParkWake.notify_all();
  const uint64_t now = FCycles != nullptr ? FCycles->load(std::memory_order_relaxed) : 0;
  FParkWake.wait(lock, [&] { return FParkAt.load(std::memory_order_relaxed) > now || stopping(); });
  FParked = false;
}

void TVMMachineTime::wakeParked() {
  { std::lock_guard<std::mutex> lock(FParkLock); }
  FParkWake.notify_all();
}

void TVMMachineTime::processorEnded() {
  std::lock_guard<std::mutex> lock(FParkLock);
  FEnded = true;
  FParkWake.notify_all();
}

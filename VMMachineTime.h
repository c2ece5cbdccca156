// TVMMachineTime: the machine's one time base. Everything the guest can observe of time
// reads it: the timer's counters and IRQ0 (and through them the BIOS tick count), the
// processor's sleeps in HLT and in the keyboard waits. Machine time runs with the host's
// steady clock from the moment the machine was built; making it follow executed cycles
// instead is a change to this one place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

// Machine time in nanoseconds; "never" for a deadline nothing sets.
using TVMNanoseconds = int64_t;
constexpr TVMNanoseconds MachineTimeNever = std::numeric_limits<int64_t>::max();

class TVMMachineTime {
 public:
  TVMMachineTime() : FStart(hostNow()) {}

  // Nanoseconds of machine time since the machine was built (or what a test's source says).
  TVMNanoseconds now() const { return FSource ? FSource() : hostNow() - FStart; }
  // How long, in host time, until machine time reaches `at` (0 when it has).
  std::chrono::nanoseconds hostDelayUntil(TVMNanoseconds at) const {
    const TVMNanoseconds left = at - now();
    return std::chrono::nanoseconds(left > 0 ? left : 0);
  }

  // A test's own clock; empty for the host's.
  std::function<TVMNanoseconds()> FSource;

 private:
  static TVMNanoseconds hostNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  TVMNanoseconds FStart;
};

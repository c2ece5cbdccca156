// The machine's time base as a deterministic run keeps it (cycles to machine time and
// back, exact over a long run), pacing's switch, the lock-step a script drives it in, and
// the time options of the command line.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Host/Common/VMRunner.h"
#include "VMMachineTime.h"

namespace {

// A deterministic run's time base at `hz` (0: the default clock).
void makeDeterministic(TVMMachineTime& time, uint64_t hz) {
  TVMTimeSettings settings;
  settings.Deterministic = true;
  settings.SpeedHz = hz;
  time.configure(settings);
}

// cyclesAt gives the first count whose time has reached the moment: one count fewer is
// before it. Checked at the clocks of the options and at moments a long run reaches,
// where a product of the two would overflow 64 bits.
TEST(MachineTime, CyclesAtIsTheFirstCountAtOrPastTheMoment) {
  const uint64_t clocks[] = {0, 100'000, 4'770'000, 14'318'180, 1'000'000'000};
  const TVMNanoseconds moments[] = {1,
                                    999,
                                    54'925'494,                       // a BIOS tick
                                    1'000'000'000,                    // a second
                                    3'600LL * 1'000'000'000 + 7,      // an hour and a little
                                    400LL * 86'400 * 1'000'000'000};  // 400 days
  for (uint64_t hz : clocks) {
    TVMMachineTime time;
    makeDeterministic(time, hz);
    for (TVMNanoseconds at : moments) {
      const uint64_t cycles = time.cyclesAt(at);
      EXPECT_GE(time.timeOfCycles(cycles), at) << hz << " Hz, " << at << " ns";
      EXPECT_LT(time.timeOfCycles(cycles - 1), at) << hz << " Hz, " << at << " ns";
    }
    EXPECT_EQ(time.cyclesAt(0), 0u);
    EXPECT_EQ(time.cyclesAt(MachineTimeNever), UINT64_MAX);
  }
  // Without --speed the deterministic clock is the PC/XT's: a second is 4.77 M cycles.
  TVMMachineTime xt;
  makeDeterministic(xt, 0);
  EXPECT_EQ(xt.timeOfCycles(4'770'000), 1'000'000'000);
}

// A deterministic run's time is the processor's count; a host-clock run ignores it.
TEST(MachineTime, DeterministicTimeFollowsTheCounterOnly) {
  std::atomic<uint64_t> counter{0};
  TVMMachineTime time;
  makeDeterministic(time, 1'000'000);
  time.useCycleCounter(&counter);
  EXPECT_EQ(time.now(), 0);
  counter = 2'500'000;
  EXPECT_EQ(time.now(), 2'500'000'000);
  TVMMachineTime host;
  host.useCycleCounter(&counter);
  counter = 0;
  const TVMNanoseconds before = host.now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(host.now(), before);
}

TEST(MachineTime, PacingSwitchesOnlyWithASpeed) {
  TVMMachineTime paced;
  TVMTimeSettings settings;
  settings.SpeedHz = 4'770'000;
  paced.configure(settings);
  EXPECT_EQ(paced.paceHz(), 4'770'000u);
  EXPECT_EQ(paced.togglePacing(), 0u);
  EXPECT_EQ(paced.paceHz(), 0u);
  EXPECT_EQ(paced.togglePacing(), 4'770'000u);
  TVMMachineTime max;
  EXPECT_EQ(max.togglePacing(), 0u);
  EXPECT_EQ(max.paceHz(), 0u);
}

// The script moves the cycle point on and waits; the processor (here a thread that counts
// by hand as the loop would) parks at the first count past it. A processor that ends
// releases a waiting script, and a stop releases a parked processor.
TEST(MachineTime, LockStepParksAtTheScriptsPoints) {
  std::atomic<uint64_t> counter{0};
  TVMMachineTime time;
  makeDeterministic(time, 1'000'000);  // 1 cycle = 1 us
  time.useCycleCounter(&counter);
  time.setLockStep(true);
  ASSERT_TRUE(time.lockStep());
  std::atomic<bool> stop{false};
  std::vector<uint64_t> parkedAt;
  std::thread processor([&] {
    while (!stop) {
      if (counter >= time.parkCycles()) {
        parkedAt.push_back(counter);
        time.park([&] { return stop.load(); });
        continue;
      }
      counter += 7;  // an instruction
    }
    time.processorEnded();
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The script's first look: the processor waits before its first instruction.
  EXPECT_TRUE(time.runUntil(0, giveUp));
  EXPECT_EQ(counter.load(), 0u);
  EXPECT_TRUE(time.runUntil(1'000'000, giveUp));  // 1 ms
  EXPECT_GE(counter.load(), 1000u);
  EXPECT_LT(counter.load(), 1007u);
  EXPECT_TRUE(time.runUntil(500'000, giveUp));  // already past: stays where it is
  const uint64_t here = counter;
  EXPECT_TRUE(time.runUntil(3'000'000, giveUp));
  EXPECT_GE(counter.load(), 3000u);
  EXPECT_GT(counter.load(), here);
  stop = true;
  time.wakeParked();
  processor.join();
  EXPECT_FALSE(time.runUntil(10'000'000, giveUp));  // the processor has ended
}

struct TTimeOptionCase {
  const char* What;
  std::vector<std::string> Args;
  bool Ok;
  uint64_t SpeedHz;
  bool Deterministic;
  const char* Start;  // "YYYY-MM-DD HH:MM:SS dow", or null for none
  std::vector<std::string> Rest;
};

const TTimeOptionCase TimeOptionCases[] = {
    {"none", {"--headless", "x.img"}, true, 0, false, nullptr, {"--headless", "x.img"}},
    {"a PC/XT", {"--speed", "4.77"}, true, 4'770'000, false, nullptr, {}},
    {"the slowest and fastest",
     {"--speed", "0.1", "--speed", "1000"},
     true,
     1'000'000'000,
     false,
     nullptr,
     {}},
    {"max", {"--speed", "max", "--deterministic"}, true, 0, true, nullptr, {}},
    {"a start time (a Monday)",
     {"--start-time", "1990-01-01 00:00:00"},
     true,
     0,
     false,
     "1990-01-01 00:00:00 1",
     {}},
    {"a leap day with a T (a Tuesday)",
     {"--start-time", "2000-02-29T23:59:59"},
     true,
     0,
     false,
     "2000-02-29 23:59:59 2",
     {}},
    {"other options' values",
     {"--keys", "--speed", "--until", "--deterministic"},
     true,
     0,
     false,
     nullptr,
     {"--keys", "--speed", "--until", "--deterministic"}},
    {"too slow", {"--speed", "0.09"}, false, 0, false, nullptr, {}},
    {"too fast", {"--speed", "1000.5"}, false, 0, false, nullptr, {}},
    {"a hex speed", {"--speed", "0x10"}, false, 0, false, nullptr, {}},
    {"a unit", {"--speed", "4.77MHz"}, false, 0, false, nullptr, {}},
    {"no speed", {"--speed"}, false, 0, false, nullptr, {}},
    {"no such day", {"--start-time", "1991-02-29 00:00:00"}, false, 0, false, nullptr, {}},
    {"before the PC's clocks",
     {"--start-time", "1979-12-31 23:59:59"},
     false,
     0,
     false,
     nullptr,
     {}},
    {"an hour too many", {"--start-time", "1990-01-01 24:00:00"}, false, 0, false, nullptr, {}},
    {"something after it", {"--start-time", "1990-01-01 00:00:00x"}, false, 0, false, nullptr, {}},
};

class TimeOptions : public ::testing::TestWithParam<TTimeOptionCase> {};

TEST_P(TimeOptions, AreTakenOutOfTheCommandLine) {
  const TTimeOptionCase& c = GetParam();
  std::vector<std::string> args = c.Args;
  TVMTimeSettings time;
  std::string error;
  ASSERT_EQ(vmTakeTimeOptions(args, time, error), c.Ok) << error;
  if (!c.Ok) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(args, c.Rest);
  EXPECT_EQ(time.SpeedHz, c.SpeedHz);
  EXPECT_EQ(time.Deterministic, c.Deterministic);
  ASSERT_EQ(time.StartTime.has_value(), c.Start != nullptr);
  if (c.Start != nullptr) {
    const TVMHostTime& t = *time.StartTime;
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u %u", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second, t.DayOfWeek);
    EXPECT_STREQ(text, c.Start);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeOptions, ::testing::ValuesIn(TimeOptionCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.What; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(TimeOptions, SpeedTextAsTheTitleShowsIt) {
  EXPECT_EQ(vmSpeedText(0), "max");
  EXPECT_EQ(vmSpeedText(4'770'000), "4.77 MHz");
  EXPECT_EQ(vmSpeedText(8'000'000), "8 MHz");
  EXPECT_EQ(vmSpeedText(100'000), "0.1 MHz");
}

}  // namespace

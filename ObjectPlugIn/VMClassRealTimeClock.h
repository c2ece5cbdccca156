// TVMRealTimeClock: the guest's time of day and date. Serves INT 1Ah, advances the BIOS
// tick count at 0x46C once per host timer tick (tick(), from the UI thread), and answers
// the timer ports (40h to 43h, 61h) and the CMOS ports (70h, 71h).
#pragma once

#include <cstdint>
#include <functional>

#include "Host/VMHost.h"
#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

constexpr int32_t ClockTickCountAddr = 0x46C;   // 32-bit ticks since midnight
constexpr int32_t ClockMidnightAddr = 0x470;    // non-zero once the count wrapped
constexpr uint32_t ClockTicksPerDay = 1573042;  // 1800B2h
constexpr double ClockTickMs = 54.9254;
constexpr int64_t TimerHz = 1193182;  // the programmable interval timer's input clock

// Ports.
constexpr uint16_t TimerCounter0Port = 0x40;
constexpr uint16_t TimerCounter2Port = 0x42;
constexpr uint16_t TimerControlPort = 0x43;
constexpr uint16_t SystemControlPort = 0x61;  // port B: speaker gate, refresh toggle
constexpr uint16_t CMOSIndexPort = 0x70;
constexpr uint16_t CMOSDataPort = 0x71;

// 1..99 to packed BCD; 0 and anything above 99 give 0.
uint8_t encodeBCD(int32_t value);
// Packed BCD to a number; nibbles above 9 are taken at face value.
int32_t decodeBCD(uint8_t value);

class TVMRealTimeClock : public TVMDevice, public TVMPortDevice {
 public:
  TVMRealTimeClock();

  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;

  // Timer and CMOS ports (processor thread):
  // - 40h reads counter 0, which falls at TimerHz on the host clock from 65535 to 0 and
  //   round again; the low byte, then the high byte of the same value. OUT 43h with 00h
  //   latches the count for the next two reads; another command for counter 0 starts over
  //   at the low byte. Writes to 40h and 42h are dropped: the rate cannot be changed.
  // - 61h reads the bits last written to it (0 to 3) with bit 4 toggling on every read.
  // - 70h takes the CMOS register index (bit 7, the NMI mask, dropped); 71h reads 02h for
  //   register 0Bh (24-hour mode) and 00h for every other.
  bool readPort(uint16_t port, uint8_t& value) override;
  void writePort(uint16_t port, uint8_t value) override;

  // One tick of the host's 55 ms timer (UI thread).
  void tick();

  uint32_t tickCount() const;
  void setTickCount(uint32_t ticks);

  // The host's local time at start-up; only the date is read afterwards.
  TVMHostTime FDate;
  // The host clock that drives counter 0, in nanoseconds from any fixed moment; tests put
  // their own here.
  std::function<int64_t()> FHostNanoseconds;

 private:
  uint16_t timerCount() const;

  uint16_t FTimerLatch = 0;
  bool FTimerLatched = false;  // a count waits for the two reads
  bool FTimerHighNext = false;
  uint8_t FSystemControl = 0;
  bool FRefreshToggle = false;
  uint8_t FCMOSIndex = 0;
};

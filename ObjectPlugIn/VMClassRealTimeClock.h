// TVMRealTimeClock: the guest's time of day and date. Serves INT 1Ah and advances the BIOS
// tick count at 0x46C once per host timer tick (tick(), from the UI thread).
#pragma once

#include <cstdint>

#include "Host/VMHost.h"
#include "VMClassDevice.h"

constexpr int32_t ClockTickCountAddr = 0x46C;   // 32-bit ticks since midnight
constexpr int32_t ClockMidnightAddr = 0x470;    // non-zero once the count wrapped
constexpr uint32_t ClockTicksPerDay = 1573042;  // 1800B2h
constexpr double ClockTickMs = 54.9254;

// 1..99 to packed BCD; 0 and anything above 99 give 0.
uint8_t encodeBCD(int32_t value);
// Packed BCD to a number; nibbles above 9 are taken at face value.
int32_t decodeBCD(uint8_t value);

class TVMRealTimeClock : public TVMDevice {
 public:
  TVMRealTimeClock();

  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;

  // One tick of the host's 55 ms timer (UI thread).
  void tick();

  uint32_t tickCount() const;
  void setTickCount(uint32_t ticks);

  // The host's local time at start-up; only the date is read afterwards.
  TVMHostTime FDate;
};

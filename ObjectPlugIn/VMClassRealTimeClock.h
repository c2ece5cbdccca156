// TVMRealTimeClock: the guest's time of day and date. Sets the BIOS tick count at 0x46C
// from the host's local time at start-up (the BIOS's INT 8 handler advances it on IRQ0),
// serves INT 1Ah, and answers the CMOS ports (70h, 71h).
#pragma once

#include <cstdint>

#include "Host/VMHost.h"
#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

constexpr int32_t ClockTickCountAddr = 0x46C;  // 32-bit ticks since midnight
constexpr int32_t ClockMidnightAddr = 0x470;   // non-zero once the count wrapped
// The BIOS's INT 8 handler starts the count again at 0 when it reaches 1800B0h, as a PC
// BIOS does.
constexpr uint32_t ClockTicksPerDay = 1573040;  // 1800B0h
constexpr double ClockTickMs = 54.9254;

// Ports.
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

  // CMOS ports (processor thread): 70h takes the register index (bit 7, the NMI mask,
  // dropped); 71h reads 02h for register 0Bh (24-hour mode) and 00h for every other.
  bool readPort(uint16_t port, uint8_t& value) override;
  void writePort(uint16_t port, uint8_t value) override;

  uint32_t tickCount() const;
  void setTickCount(uint32_t ticks);

  // The host's local time at start-up; only the date is read afterwards.
  TVMHostTime FDate;

 private:
  uint8_t FCMOSIndex = 0;
};

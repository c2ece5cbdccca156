// The real-time clock: the tick count and midnight flag in the BIOS data area, the INT 1Ah
// time and date services, the conversions between ticks, time and BCD, and the CMOS ports.
#include "ObjectPlugIn/VMClassRealTimeClock.h"

#include <atomic>
#include <cmath>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMMem.h"

namespace {
constexpr const char* UnhandledText = "RealTimeClock Unhandle some INTs";

// Nearest integer, a value exactly halfway going to the even neighbour (the default
// rounding mode of the host's floating point).
uint32_t roundTicks(double value) {
  return static_cast<uint32_t>(std::nearbyint(value));
}

uint32_t secondsToTicks(int32_t seconds) {
  return roundTicks(seconds * 1000.0 / ClockTickMs);
}

struct THms {
  int32_t Hours, Minutes, Seconds;
};
THms splitTicks(uint32_t ticks) {
  const int32_t s = static_cast<int32_t>(std::nearbyint(ticks * ClockTickMs / 1000.0));
  const int32_t hours = s / 3600;
  const int32_t minutes = (s - hours * 3600) / 60;
  return {hours, minutes, s - hours * 3600 - minutes * 60};
}
}  // namespace

uint8_t encodeBCD(int32_t value) {
  if (value < 1 || value > 99) return 0;
  return static_cast<uint8_t>((value / 10) * 16 + value % 10);
}

int32_t decodeBCD(uint8_t value) {
  return (value & 0x0F) + (value >> 4) * 10;
}

TVMRealTimeClock::TVMRealTimeClock() {
  FName = "RealTimeClock";
}

// The tick count and the midnight flag: the BIOS's INT 8 handler (guest code) advances
// them; other threads that show them read through atomic views (0x46C is 4-byte aligned).
uint32_t TVMRealTimeClock::tickCount() const {
  return sharedGuest<uint32_t>(FVMMemory, ClockTickCountAddr).load(std::memory_order_relaxed);
}

void TVMRealTimeClock::setTickCount(uint32_t ticks) {
  sharedGuest<uint32_t>(FVMMemory, ClockTickCountAddr).store(ticks, std::memory_order_relaxed);
}

void TVMRealTimeClock::initDevice() {
  // The run's start time if it names one; a deterministic run never asks the host.
  const TVMTimeSettings& time = FVMMainBoard->FTime.settings();
  FDate = time.StartTime       ? *time.StartTime
          : time.Deterministic ? DeterministicStart
                               : currentHost().getLocalTime();
  setTickCount(secondsToTicks(FDate.Hour * 3600 + FDate.Minute * 60 + FDate.Second));
  sharedGuest<uint8_t>(FVMMemory, ClockMidnightAddr).store(0, std::memory_order_relaxed);
  FVMMainBoard->claimPorts(this, {CMOSIndexPort, CMOSDataPort});
}

void TVMRealTimeClock::getINTs(TArrINT& list) {
  list = {0x1A};
}

void TVMRealTimeClock::serveINT(uint8_t /*vector*/) {
  TVMRegister& r = FVMCPU->FVMRegister;
  switch (r.ah) {
    case 0x00: {  // read tick count
      const uint32_t ticks = tickCount();
      r.cx = static_cast<uint16_t>(ticks >> 16);
      r.dx = static_cast<uint16_t>(ticks);
      r.al = sharedGuest<uint8_t>(FVMMemory, ClockMidnightAddr)
                         .exchange(0, std::memory_order_relaxed) != 0
                 ? 1
                 : 0;
      break;
    }
    case 0x01:  // set tick count
      setTickCount((static_cast<uint32_t>(r.cx) << 16) | r.dx);
      sharedGuest<uint8_t>(FVMMemory, ClockMidnightAddr).store(0, std::memory_order_relaxed);
      break;
    case 0x02: {  // read time
      const THms time = splitTicks(tickCount());
      r.ch = encodeBCD(time.Hours);
      r.cl = encodeBCD(time.Minutes);
      r.dh = encodeBCD(time.Seconds);
      r.dl = 0;
      FVMCPU->setCF(0);
      break;
    }
    case 0x03:  // set time
      setTickCount(secondsToTicks(decodeBCD(r.ch) * 3600 + decodeBCD(r.cl) * 60 + decodeBCD(r.dh)));
      FVMCPU->setCF(0);
      break;
    case 0x04:  // read date
      if (FDate.Year >= 2000) {
        r.ch = 0x20;
        r.cl = encodeBCD(FDate.Year - 2000);
      } else {
        r.ch = 0x19;
        r.cl = encodeBCD(FDate.Year - 1900);
      }
      r.dh = encodeBCD(FDate.Month);
      r.dl = encodeBCD(FDate.Day);
      FVMCPU->setCF(0);
      break;
    case 0x05:  // set date: only the year is taken
      FDate.Year = static_cast<uint16_t>((r.ch == 0x20 ? 2000 : 1900) + decodeBCD(r.cl));
      break;
    case 0x06:  // set alarm: there is no alarm
      FVMCPU->setCF(1);
      break;
    default:  // 07h and above: reported; the service does not return to the guest
      writeLog(LogUnhandled, UnhandledText);
      FVMCPU->haltOnUnhandled();
      break;
  }
}

bool TVMRealTimeClock::readPort(uint16_t port, uint8_t& value) {
  if (port != CMOSDataPort) return false;  // 70h takes output only
  value = FCMOSIndex == 0x0B ? 0x02 : 0x00;
  return true;
}

void TVMRealTimeClock::writePort(uint16_t port, uint8_t value) {
  if (port == CMOSIndexPort) FCMOSIndex = value & 0x7F;  // 71h: dropped
}

// What the fuzz targets share: a host whose message boxes, debug text and sleeps do
// nothing, and a reader that turns the fuzzer's bytes into values (zeros once they run out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Host/VMHost.h"
#include "VMClassMainBoard.h"

// Message boxes from unhandled cases would block or print; waits must not really sleep.
class TSilentHost : public TVMConsoleHost {
 public:
  void showMessage(std::string_view, std::string_view) override {}
  void debugOutput(std::string_view) override {}
  void sleepMs(uint32_t) override {}
};

struct TReader {
  const uint8_t* Data;
  size_t Size;
  uint8_t byte() {
    if (Size == 0) return 0;
    --Size;
    return *Data++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t linear() { return (static_cast<uint32_t>(byte()) << 16 | word()) % GuestMemorySize; }
};

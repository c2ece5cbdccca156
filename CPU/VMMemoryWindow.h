// A window of guest memory that a device serves itself: the processor's reads and writes of
// it go to the device byte by byte, instead of to guest memory (the 16-colour modes' planes
// behind A000:0000). Outside a window, memory is plain and costs nothing more.
#pragma once

#include <cstdint>

class TVMMemoryWindow {
 public:
  virtual ~TVMMemoryWindow() = default;
  // Processor thread: one byte at `offset` from the window's start, read (with whatever the
  // read does to the device, such as loading latches) or written.
  virtual uint8_t windowRead(uint32_t offset) = 0;
  virtual void windowWrite(uint32_t offset, uint8_t value) = 0;
};

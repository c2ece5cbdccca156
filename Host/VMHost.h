// The host services the emulated machine needs, behind one small interface.
// The machine never includes a window-system header: a window backend, the headless
// runner, the terminal front end and the tests each provide their own IVMHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The host's local time, field for field as the real-time clock reads it.
struct TVMHostTime {
  uint16_t Year = 2000;
  uint16_t Month = 1;
  uint16_t DayOfWeek = 6;
  uint16_t Day = 1;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Milliseconds = 0;
};

class IVMHost {
 public:
  virtual ~IVMHost() = default;

  // A modal box with the caption, the text and one OK button. Callable from any thread;
  // it blocks the calling thread until the user dismisses it.
  virtual void showMessage(std::string_view caption, std::string_view text) = 0;

  // The developer's debug output (standard error on Linux).
  virtual void debugOutput(std::string_view text) = 0;

  // Hands one packed debug record to a listening viewer. Returns a non-zero value when a
  // viewer took it, 0 when none listens. Never blocks.
  virtual intptr_t sendDebugRecord(const uint8_t* record, size_t size) = 0;

  // Key state with the meaning of the Win32 call of the same name: the high-order bit
  // (the value is negative) while the key with that virtual-key code is held down.
  virtual int16_t getKeyState(int virtualKey) = 0;

  virtual TVMHostTime getLocalTime() = 0;

  virtual void sleepMs(uint32_t milliseconds) = 0;
};

// The host that plain programs and tests get when nobody installs another: message
// boxes and debug text go to standard error, no key is ever held, the time is the
// system's local time.
class TVMConsoleHost : public IVMHost {
 public:
  void showMessage(std::string_view caption, std::string_view text) override;
  void debugOutput(std::string_view text) override;
  intptr_t sendDebugRecord(const uint8_t* record, size_t size) override;
  int16_t getKeyState(int virtualKey) override;
  TVMHostTime getLocalTime() override;
  void sleepMs(uint32_t milliseconds) override;
};

// The host in use; never null. setHost(nullptr) restores the console host.
IVMHost& currentHost();
void setHost(IVMHost* host);

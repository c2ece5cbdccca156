// TVMHardware: the base of every component, with its display name, leveled logging and
// the "Tips" message box.
#pragma once

#include <cstdint>
#include <string>

// Log levels the components use.
enum TVMLogLevel : int32_t {
  LogNoMemory = 0,    // guest memory cannot be allocated
  LogReadFailed = 1,  // a file exists but cannot be read in full
  LogNotFound = 2,    // a file cannot be found
  LogUnhandled = 3,   // an unhandled case (encoding, lazy flag, mode, function)
  LogProgress = 4,    // success and progress notes
};

class TVMHardware {
 public:
  TVMHardware() = default;
  virtual ~TVMHardware() = default;
  TVMHardware(const TVMHardware&) = delete;
  TVMHardware& operator=(const TVMHardware&) = delete;

  // Passes the name, level and text to the log recorder. Dropped (and successful) while
  // no recorder exists; a failed write is shown as a message.
  virtual bool writeLog(int32_t level, const std::string& text);
  // Modal box captioned "Tips"; blocks the calling thread until it is closed.
  virtual void showMessage(const std::string& text);
  virtual std::string getName() const { return FName; }

 protected:
  std::string FName;
};

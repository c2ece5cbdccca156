// The log sink every component writes to. The machine keeps no log file; a recorder
// subclass may keep or print records (tests capture them this way).
#pragma once

#include <cstdint>
#include <string>

class TVMLogRecorder {
 public:
  virtual ~TVMLogRecorder() = default;
  // Takes one record; false reports a failed write.
  virtual bool writeRecord(const std::string& source, int32_t level, const std::string& text);
  virtual void closeLog();
};

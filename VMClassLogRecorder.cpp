// The default recorder keeps nothing and always succeeds.
#include "VMClassLogRecorder.h"

bool TVMLogRecorder::writeRecord(const std::string&, int32_t, const std::string&) {
  return true;
}

void TVMLogRecorder::closeLog() {}

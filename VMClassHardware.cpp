// Logging and message boxes of every component.
#include "VMClassHardware.h"

#include "Host/VMHost.h"
#include "VMClassLogRecorder.h"
#include "VMGlobal.h"

bool TVMHardware::writeLog(int32_t level, const std::string& text) {
  // Read once into a local, so the null test and the call below use the same recorder even if the
  // global changes between them.
  TVMLogRecorder* recorder = LogRecorder.load(std::memory_order_acquire);
  if (recorder == nullptr) return true;
  if (recorder->writeRecord(FName, level, text)) return true;
  // Goes to the message box, since logging this failure could fail again and recurse.
  showMessage("A Unknow Error Emerge When Write Log");
  return false;
}

void TVMHardware::showMessage(const std::string& text) {
  currentHost().showMessage("Tips", text);
}

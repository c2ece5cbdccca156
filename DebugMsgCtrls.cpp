// The debug channel's record builder and sender.
#include "DebugMsgCtrls.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "Host/VMHost.h"

namespace {
// The ids a record carries: the sending process and the calling thread, as the system's
// own tools show them.
uint32_t currentProcessId() {
#ifdef _WIN32
  return static_cast<uint32_t>(GetCurrentProcessId());
#else
  return static_cast<uint32_t>(getpid());
#endif
}

uint32_t currentThreadId() {
#ifdef _WIN32
  return static_cast<uint32_t>(GetCurrentThreadId());
#else
  return static_cast<uint32_t>(gettid());
#endif
}

void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

std::vector<uint8_t> buildDebugRecord(uint32_t processId, uint32_t threadId,
                                      const std::string& text) {
  std::vector<uint8_t> record(DebugRecordHeaderSize + text.size(), 0);
  putU32(record, 0, processId);
  putU32(record, 4, threadId);
  putU32(record, 8, static_cast<uint32_t>(text.size()));
  std::copy(text.begin(), text.end(), record.begin() + DebugRecordHeaderSize);
  return record;
}

intptr_t sendDebugText(const std::string& text) {
  IVMHost& host = currentHost();
  host.debugOutput(text);
  std::vector<uint8_t> record = buildDebugRecord(currentProcessId(), currentThreadId(), text);
  return host.sendDebugRecord(record.data(), record.size());
}

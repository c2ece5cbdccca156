// The debug channel's transport. On Linux a Unix datagram socket in the abstract namespace
// that a viewer (vuvuve-debugview) binds; senders never block, and records are dropped when
// no viewer listens or its queue is full. On Windows a WM_COPYDATA message to the viewer's
// window of class "TfmDebugUI" (Host/Win32/VMDebugCopyData.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
// The viewer's window class.
constexpr std::string_view VMDebugSocketName = "TfmDebugUI";
#else
// The well-known name; the socket address is a zero byte followed by it.
constexpr std::string_view VMDebugSocketName = "vuvuve-debugview";
#endif

// Sends one packed debug record (see DebugMsgCtrls.h) to the viewer listening under `name`.
// Returns the viewer's answer (1 from vuvuve-debugview), 0 when no viewer took it.
intptr_t vmSendDebugRecord(const uint8_t* record, size_t size,
                           std::string_view name = VMDebugSocketName);

// A debug record taken apart.
struct TVMDebugRecordView {
  uint32_t ProcessId = 0;
  uint32_t ThreadId = 0;
  std::string Text;
};
// nullopt when the bytes are shorter than the header or the length field disagrees with
// the size.
std::optional<TVMDebugRecordView> vmParseDebugRecord(const uint8_t* data, size_t size);

#ifndef _WIN32
// The viewer's end: binds the abstract name and receives records.
class TVMDebugListener {
 public:
  TVMDebugListener() = default;
  ~TVMDebugListener();
  TVMDebugListener(const TVMDebugListener&) = delete;
  TVMDebugListener& operator=(const TVMDebugListener&) = delete;

  // Binds the name; false (with errno set) when another viewer holds it.
  bool bind(std::string_view name = VMDebugSocketName);
  // Waits up to timeoutMs (negative: forever) for one datagram. nullopt on timeout or
  // error (EINTR included, so a signal can end the wait).
  std::optional<std::vector<uint8_t>> receive(int timeoutMs);
  int fd() const { return FFd; }

 private:
  int FFd = -1;
};
#endif

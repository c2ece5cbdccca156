// The debug channel on Windows: each record goes to the top-level window of the viewer's
// class (any title) as WM_COPYDATA, wParam 0, the record as the data. The send waits for the
// viewer's answer, but never longer than a second, nor at all for a hung viewer.
#include <windows.h>

#include "Host/Common/VMDebugSocket.h"

namespace {
constexpr UINT SendLimitMs = 1000;
}

intptr_t vmSendDebugRecord(const uint8_t* record, size_t size, std::string_view name) {
  const std::string className(name);
  HWND viewer = FindWindowA(className.c_str(), nullptr);
  if (viewer == nullptr) return 0;
  COPYDATASTRUCT data{};
  data.dwData = 0;
  data.cbData = static_cast<DWORD>(size);
  data.lpData = const_cast<uint8_t*>(record);
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutA(viewer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                          SMTO_ABORTIFHUNG | SMTO_BLOCK, SendLimitMs, &answer) == 0)
    return 0;
  return static_cast<intptr_t>(answer);
}

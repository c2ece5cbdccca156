// vuvuve-debugview for Windows: owns the top-level window of class "TfmDebugUI" that the
// debug channel looks for, lists each WM_COPYDATA record in it as "pid tid: text" and prints
// the same line on standard output, until the window is closed (or after --count records).
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Host/Common/VMDebugSocket.h"

namespace {

// Windowed viewer for debug records, built on a single message loop. The main function reads the
// options, refuses to start if a window of the same class exists, then creates the window and
// pumps messages. The window procedure does the rest: it builds the list box, turns each copied
// record into a line, and starts the shutdown once enough have arrived. The two share the list
// handle and the counters through file-level variables, so the limit has to be set before the
// window can receive anything.
constexpr char ViewerTitle[] = "VUVuve debug view";
constexpr int ListId = 1;

HWND List = nullptr;
long Wanted = -1;  // records to take before exiting; negative: no limit
long Received = 0;

void usage(std::FILE* out) {
  std::fputs(
      "Usage: vuvuve-debugview [--count N]\n"
      "Shows the debug records that running vuvuve programs send, one per line as\n"
      "\"pid tid: text\", in its window and on standard output. One viewer at a time.\n"
      "  --count N    exit after N records\n",
      out);
}

LRESULT CALLBACK viewerProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      // Created with zero size because the WM_SIZE handler stretches it over the client area. For
      // a child window the menu argument carries the control's id.
      List = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", nullptr,
                             WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0, 0, 0,
                             window, reinterpret_cast<HMENU>(ListId), nullptr, nullptr);
      SendMessageA(List, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_FIXED_FONT)),
                   FALSE);
      return 0;
    case WM_SIZE: MoveWindow(List, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE); return 0;
    case WM_COPYDATA: {
      // The sender's buffer is only valid while this message is being handled, so the record is
      // parsed and formatted here and nothing keeps a pointer into it.
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      const auto record =
          vmParseDebugRecord(static_cast<const uint8_t*>(data->lpData), data->cbData);
      std::string line;
      if (record) {
        line = std::to_string(record->ProcessId) + " " + std::to_string(record->ThreadId) + ": " +
               record->Text;
      } else {
        line = "(malformed record of " + std::to_string(data->cbData) + " bytes)";
      }
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fflush(stdout);
      const LRESULT at =
          SendMessageA(List, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
      // The list has no sort style, so the new line went to the end; scrolling to its index keeps
      // the newest record in view.
      SendMessageA(List, LB_SETTOPINDEX, static_cast<WPARAM>(at), 0);
      // Posting lets this handler return its reply to the sender before the window closes. With a
      // limit of 2, the second record raises Received to 2 and queues WM_CLOSE, whose default
      // handling destroys the window.
      if (Wanted >= 0 && ++Received >= Wanted) PostMessageA(window, WM_CLOSE, 0, 0);
      return 1;
    }
    // Puts WM_QUIT in the queue, which is what ends the loop in main.
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  return DefWindowProcA(window, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--count" && i + 1 < argc) {
      Wanted = std::strtol(argv[++i], nullptr, 10);
    } else {
      usage(stderr);
      return 64;
    }
  }
  const std::string className(VMDebugSocketName);
  if (FindWindowA(className.c_str(), nullptr) != nullptr) {
    std::fprintf(stderr, "vuvuve-debugview: another viewer is running\n");
    return 1;
  }
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA viewerClass{};
  viewerClass.lpfnWndProc = viewerProc;
  viewerClass.hInstance = instance;
  viewerClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour used as a class brush is passed as its index plus one.
  viewerClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  viewerClass.lpszClassName = className.c_str();
  if (RegisterClassA(&viewerClass) == 0 ||
      CreateWindowExA(0, className.c_str(), ViewerTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                      CW_USEDEFAULT, CW_USEDEFAULT, 640, 400, nullptr, nullptr, instance,
                      nullptr) == nullptr) {
    std::fprintf(stderr, "vuvuve-debugview: cannot open the window (error %lu)\n", GetLastError());
    return 1;
  }
  MSG message;
  // GetMessageA returns 0 for WM_QUIT and -1 on an error, so comparing with zero ends the loop in
  // both cases.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}

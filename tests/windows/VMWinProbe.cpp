// vuvuve-winprobe: looks at the running program's window from another Windows process, as the
// Windows stage of scripts/test needs it under Wine. Commands, each exiting 0 on success:
//   wait MS             wait for the visible window of class "TVUVuveMain"; print
//                       "title=<title> client=<width>x<height>"
//   capture FILE        write the client area's pixels as a binary PPM
//   resize WxH          size the window so that its client area is W x H pixels
//   keys TEXT           post the key-down and key-up messages of TEXT's lower-case letters,
//                       digits, space and '\r' (Enter), with virtual-key and scan codes
//   tips MS             wait for a "Tips" box, print "owner=main|other|none text=<text>",
//                       press its OK button and wait until it is gone
//   close               post WM_CLOSE to the window
//   debug TEXT          send TEXT as a debug record through the program's debug channel;
//                       print the viewer's answer
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DebugMsgCtrls.h"
#include "Host/Common/VMDebugSocket.h"

namespace {

constexpr DWORD PollMs = 50;

HWND mainWindow() {
  HWND w = FindWindowA("TVUVuveMain", nullptr);
  return w != nullptr && IsWindowVisible(w) ? w : nullptr;
}

// Polls `find` until it gives a window or `ms` run out.
template <typename F>
HWND waitFor(F find, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND w = find()) return w;
    if (GetTickCount() - start >= ms) return nullptr;
    Sleep(PollMs);
  }
}

int fail(const char* what) {
  std::fprintf(stderr, "vuvuve-winprobe: %s\n", what);
  return 1;
}

int waitWindow(DWORD ms) {
  HWND w = waitFor(mainWindow, ms);
  if (w == nullptr) return fail("no window of class TVUVuveMain");
  char title[256] = {};
  GetWindowTextA(w, title, sizeof title);
  RECT client{};
  GetClientRect(w, &client);
  std::printf("title=%s client=%ldx%ld\n", title, client.right, client.bottom);
  return 0;
}

int capture(const char* path) {
  HWND w = mainWindow();
  if (w == nullptr) return fail("no window");
  RECT client{};
  GetClientRect(w, &client);
  const int width = client.right, height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HDC screen = GetDC(w);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  ReleaseDC(w, screen);
  GdiFlush();
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return fail("cannot write the capture");
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  const auto* pixels = static_cast<const uint32_t*>(bits);
  for (int i = 0; i < width * height; ++i) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(pixels[i] >> 16),
                                  static_cast<unsigned char>(pixels[i] >> 8),
                                  static_cast<unsigned char>(pixels[i])};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
  return 0;
}

int resize(const char* size) {
  HWND w = mainWindow();
  if (w == nullptr) return fail("no window");
  int width = 0, height = 0;
  if (std::sscanf(size, "%dx%d", &width, &height) != 2) return fail("resize: WxH");
  RECT outer{0, 0, width, height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(w, GWL_EXSTYLE)));
  SetWindowPos(w, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  return 0;
}

int keys(const std::string& text) {
  HWND w = mainWindow();
  if (w == nullptr) return fail("no window");
  for (char c : text) {
    UINT vk = 0;
    if (c >= 'a' && c <= 'z')
      vk = 'A' + (c - 'a');
    else if ((c >= '0' && c <= '9') || c == ' ')
      vk = static_cast<UINT>(c);
    else if (c == '\r')
      vk = VK_RETURN;
    else
      return fail("keys: only a-z, 0-9, space and \\r");
    const UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
    PostMessageA(w, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageA(w, WM_KEYUP, vk, 1 | (scan << 16) | (1u << 30) | (1u << 31));
    Sleep(60);
  }
  return 0;
}

int tips(DWORD ms) {
  HWND box = waitFor([] { return FindWindowA("#32770", "Tips"); }, ms);
  if (box == nullptr) return fail("no Tips box");
  char text[512] = {};
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the message's static control
  HWND owner = GetWindow(box, GW_OWNER);
  std::printf(
      "owner=%s text=%s\n",
      owner == nullptr ? "none" : (owner == FindWindowA("TVUVuveMain", nullptr) ? "main" : "other"),
      text);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  const DWORD start = GetTickCount();
  while (IsWindow(box)) {
    if (GetTickCount() - start >= ms) return fail("the Tips box stayed up");
    Sleep(PollMs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string command = argc > 1 ? argv[1] : "";
  const char* value = argc > 2 ? argv[2] : nullptr;
  if (command == "wait" && value) return waitWindow(std::strtoul(value, nullptr, 10));
  if (command == "capture" && value) return capture(value);
  if (command == "resize" && value) return resize(value);
  if (command == "keys" && value) return keys(value);
  if (command == "tips" && value) return tips(std::strtoul(value, nullptr, 10));
  if (command == "debug" && value) {
    const std::vector<uint8_t> record =
        buildDebugRecord(GetCurrentProcessId(), GetCurrentThreadId(), value);
    const intptr_t answer = vmSendDebugRecord(record.data(), record.size());
    std::printf("answer=%ld\n", static_cast<long>(answer));
    return answer != 0 ? 0 : 1;
  }
  if (command == "close") {
    HWND w = mainWindow();
    if (w == nullptr) return fail("no window");
    PostMessageA(w, WM_CLOSE, 0, 0);
    return 0;
  }
  std::fputs(
      "usage: vuvuve-winprobe wait MS | capture FILE | resize WxH | keys TEXT | tips MS | close |"
      " debug TEXT\n",
      stderr);
  return 64;
}

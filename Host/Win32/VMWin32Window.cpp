// The Win32 window backend: the window "VUVuve" of class "TVUVuveMain" with its 50 ms repaint
// timer, GDI painting of the screen renderer's pixels through a DIB section (graphics frames
// stretched to the client area in their shape), the key messages straight into the keyboard
// translator (but F12 between the run's speed and max), diskette images dropped on it
// (WM_DROPFILES) into A: or with Shift into B:, the drives and the speed in its title, and
// "Tips" message boxes owned by the window. The machine's lifecycle is the shared runner's.
#include "Host/Win32/VMWin32Window.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Host/Common/VMDebugSocket.h"
#include "Host/Common/VMDiskDrop.h"
#include "Host/Common/VMFrameRect.h"
#include "Host/Common/VMHostBase.h"
#include "Host/Common/VMRunner.h"
#include "Host/Common/VMSpeedTitle.h"
#include "Host/Common/VMStopSignals.h"
#include "Host/VMHost.h"
#include "Host/VMHostWindow.h"
#include "Host/Win32/VMWin32Audio.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "VMClassMainBoard.h"
#include "VMClassPCMachine.h"
#include "VMGlobal.h"

namespace {

constexpr char ClassName[] = "TVUVuveMain";
constexpr DWORD WindowStyle = WS_OVERLAPPEDWINDOW;
constexpr int InitialOuterWidth = 640;
constexpr int InitialOuterHeight = 320;
constexpr UINT_PTR RepaintTimer = 1;
constexpr UINT RepaintPeriodMs = 50;
// How often shutdown dismisses a box the processor thread still shows, while it waits for
// that thread to end.
constexpr DWORD ShutdownPollMs = 20;

class TVMWin32Window final : public IVMHostWindow, public TVMHostBase {
 public:
  ~TVMWin32Window() override { freeBitmap(); }

  int run(HINSTANCE instance, TVMPreparedRun prepared);
  LRESULT handle(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

  // IVMHostWindow: every call comes from the UI thread.
  void setClientSize(int32_t width, int32_t height) override {
    RECT outer{0, 0, width, height};
    AdjustWindowRectEx(&outer, WindowStyle, FALSE, 0);
    SetWindowPos(FWindow.load(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void getClientSize(int32_t& width, int32_t& height) override {
    width = FClientWidth.load();
    height = FClientHeight.load();
  }
  void present(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) override {
    FFrameWidth = FFrameHeight = 0;
    copyArea(pixels, stride, 0, 0, width, height);
  }
  void presentArea(const uint32_t* pixels, int32_t stride, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) override {
    copyArea(pixels, stride, left, top, right, bottom);
  }
  void presentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                    int32_t top, int32_t bottom) override {
    if (width != FFrameWidth || height != FFrameHeight) {
      FFrameWidth = width;
      FFrameHeight = height;
      top = 0;
      bottom = height;
    }
    keepFrameRows(pixels, stride, top, bottom);
  }
  void fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) override {
    if (!clip(left, top, right, bottom)) return;
    for (int32_t y = top; y < bottom; ++y)
      std::fill_n(FBits + static_cast<size_t>(y) * FBitmapWidth + left, right - left, color);
    blit(left, top, right, bottom);
  }

  // IVMHost
  void showMessage(std::string_view caption, std::string_view text) override {
    const std::string c(caption), t(text);
    HWND owner = FWindow.load();
    if (FClosing.load() || !IsWindow(owner)) owner = nullptr;
    if (GetCurrentThreadId() != FUiThread) FBoxThread.store(GetCurrentThreadId());
    if (MessageBoxA(owner, t.c_str(), c.c_str(), MB_OK) == 0)
      TVMHostBase::showMessage(caption, text);
  }
  void debugOutput(std::string_view text) override {
    OutputDebugStringA(std::string(text).c_str());
  }
  int16_t getKeyState(int virtualKey) override { return GetKeyState(virtualKey); }

 private:
  void paint();
  // The title names what each drive holds and the run's speed (vmMachineTitle).
  void showTitle();
  // WM_DROPFILES: the image goes into A:, or into B: while Shift is held (vmInsertDropped); a
  // drop refused is said in a "Tips" box and changes nothing.
  void takeDrop(HDROP drop);
  // F12 while the run has a --speed: switches between it and max once per press. True when
  // the key was F12 and is not the guest's.
  bool takeSpeedKey(UINT msg, WPARAM wParam, LPARAM lParam);
  // Clips a rectangle to the client area and the bitmap (made or grown to the client size);
  // false when nothing is left.
  bool clip(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);
  // Makes the bitmap at least width x height; false when it cannot be had.
  bool ensureBitmap(int32_t width, int32_t height);
  // Graphics modes: the frame stays whole in the bitmap's top-left corner and is stretched to
  // the client area in its shape (vmFrameRect), black bars beside it; only the rows that
  // changed are drawn again.
  void keepFrameRows(const uint32_t* pixels, int32_t stride, int32_t top, int32_t bottom);
  void stretchFrameRows(HDC dc, int32_t top, int32_t bottom);
  void copyArea(const uint32_t* pixels, int32_t stride, int32_t left, int32_t top, int32_t right,
                int32_t bottom);
  void blit(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void freeBitmap();
  // Closes the boxes a thread other than the UI thread shows, as their OK button does.
  void dismissBoxes();
  TVMKeyBoardInterface* translator() const {
    return FRunner != nullptr && FRunner->machine() != nullptr && MachineReady.load()
               ? FRunner->machine()->keyBoardInterface()
               : nullptr;
  }

  TVMRunner* FRunner = nullptr;
  DWORD FUiThread = 0;
  std::atomic<HWND> FWindow{nullptr};
  std::atomic<int32_t> FClientWidth{0};
  std::atomic<int32_t> FClientHeight{0};
  std::atomic<bool> FClosing{false};
  std::atomic<DWORD> FBoxThread{0};

  // The back store: a top-down 32-bit DIB section, whose pixels are the renderer's 0x00RRGGBB
  // values as they are, selected into a memory DC.
  HDC FMemoryDC = nullptr;
  HBITMAP FBitmap = nullptr;
  HGDIOBJ FOldBitmap = nullptr;
  uint32_t* FBits = nullptr;
  int32_t FBitmapWidth = 0;
  int32_t FBitmapHeight = 0;
  // The size of the graphics frame last shown; 0 while a text page is.
  int32_t FFrameWidth = 0;
  int32_t FFrameHeight = 0;
};

TVMWin32Window* TheWindow = nullptr;

LRESULT CALLBACK windowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (TheWindow == nullptr) return DefWindowProcA(window, msg, wParam, lParam);
  return TheWindow->handle(window, msg, wParam, lParam);
}

int TVMWin32Window::run(HINSTANCE instance, TVMPreparedRun prepared) {
  FUiThread = GetCurrentThreadId();
  WNDCLASSA windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = ClassName;
  if (RegisterClassA(&windowClass) == 0) return static_cast<int>(GetLastError());

  MSG message{};
  int status = VMExitDone;
  {
    TVMRunner runner(*this, this, nullptr, std::move(prepared));
    FRunner = &runner;
    // WM_CREATE builds the machine: it is ready when the window first shows.
    HWND window =
        CreateWindowExA(0, ClassName, VMWindowTitle, WindowStyle, CW_USEDEFAULT, 0,
                        InitialOuterWidth, InitialOuterHeight, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
      FRunner = nullptr;
      return static_cast<int>(GetLastError());
    }
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    runner.setAudioDevice(vmMakeWaveOutDevice());
    runner.start();

    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }

    // The processor thread may sit in a "Tips" box, which no longer has an owner to close
    // it: dismiss such boxes until the thread has ended.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      runner.stop();
      stopped.store(true);
    });
    while (!stopped.load()) {
      dismissBoxes();
      Sleep(ShutdownPollMs);
    }
    stopper.join();
    FRunner = nullptr;
    const int signal = vmStopSignal();
    status = runner.exitStatus(signal != 0 ? vmStopExitStatus(signal)
                                           : static_cast<int>(message.wParam));
    if (!runner.saveFailure().empty())
      std::fprintf(stderr, "vuvuve: %s\n", runner.saveFailure().c_str());
  }
  return status;
}

LRESULT TVMWin32Window::handle(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      FWindow.store(window);
      RECT client{};
      GetClientRect(window, &client);
      FClientWidth.store(client.right);
      FClientHeight.store(client.bottom);
      FRunner->build();
      showTitle();
      DragAcceptFiles(window, TRUE);
      SetTimer(window, RepaintTimer, RepaintPeriodMs, nullptr);
      return 0;
    }
    case WM_DESTROY:
      KillTimer(window, RepaintTimer);
      FClosing.store(true);
      dismissBoxes();
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      FClientWidth.store(LOWORD(lParam));
      FClientHeight.store(HIWORD(lParam));
      return 0;
    case WM_SETFOCUS:
      // The guest's lock and shift state follows the keys held when the window comes back.
      if (TVMKeyBoardInterface* keys = translator())
        keys->updateShiftState(WM_KEYUP, static_cast<uint32_t>(wParam),
                               static_cast<uint32_t>(lParam));
      return 0;
    case WM_PAINT: paint(); return 0;
    case WM_ERASEBKGND:
      // Once the machine draws, every pixel is painted: no black flash first.
      if (MachineReady.load()) return 1;
      break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (takeSpeedKey(msg, wParam, lParam)) return 0;
      // The system keys (Alt+F4, F10, Alt alone) belong to the guest, not to the window menu.
      if (TVMKeyBoardInterface* keys = translator())
        keys->handleKey(msg, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
      return 0;
    case WM_CHAR:
      if (TVMKeyBoardInterface* keys = translator())
        keys->handleChar(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
      return 0;
    case WM_DROPFILES: takeDrop(reinterpret_cast<HDROP>(wParam)); return 0;
    case WM_SYSCHAR:  // Alt with a letter: the translator has it from WM_SYSKEYDOWN
    case WM_COMMAND: return 0;
    case WM_TIMER:
      // Ctrl+C in the console it was started from: closed as by the user.
      if (vmStopSignal() != 0) {
        DestroyWindow(window);
        return 0;
      }
      // The timer shows what changed; WM_PAINT shows everything again.
      if (wParam == RepaintTimer) FRunner->paintTimer(true, true);
      return 0;
    default: break;
  }
  return DefWindowProcA(window, msg, wParam, lParam);
}

void TVMWin32Window::showTitle() {
  const TVMPCMachine& machine = *FRunner->machine();
  SetWindowTextA(FWindow.load(),
                 vmMachineTitle(machine.drivesText(), machine.mainBoard()->FTime).c_str());
}

void TVMWin32Window::takeDrop(HDROP drop) {
  // The key state as the drop's message is taken, as for the keys before it.
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  std::vector<std::string> files;
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::string name(DragQueryFileA(drop, i, nullptr, 0), '\0');
    DragQueryFileA(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
    files.push_back(std::move(name));
  }
  DragFinish(drop);
  if (translator() == nullptr) return;
  std::string message;
  if (vmInsertDropped(*FRunner->machine(), files, shift, message)) {
    showTitle();
    return;
  }
  std::fprintf(stderr, "vuvuve: %s\n", message.c_str());
  std::fflush(stderr);
  showMessage("Tips", message);
}

bool TVMWin32Window::takeSpeedKey(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (wParam != VK_F12 || translator() == nullptr) return false;
  TVMMachineTime& time = FRunner->machine()->mainBoard()->FTime;
  if (!vmSpeedKeyTaken(time)) return false;
  // Bit 30: the key was already down, a repeat.
  const bool press = (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) && (lParam & (1L << 30)) == 0;
  if (press) {
    time.togglePacing();
    showTitle();
  }
  return true;
}

void TVMWin32Window::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(FWindow.load(), &ps);
  if (FRunner->repaint() && FBits != nullptr) {
    if (FFrameWidth > 0)
      stretchFrameRows(dc, 0, FFrameHeight);
    else
      BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
             ps.rcPaint.bottom - ps.rcPaint.top, FMemoryDC, ps.rcPaint.left, ps.rcPaint.top,
             SRCCOPY);
  }
  EndPaint(FWindow.load(), &ps);
}

void TVMWin32Window::keepFrameRows(const uint32_t* pixels, int32_t stride, int32_t top,
                                   int32_t bottom) {
  if (pixels == nullptr || !ensureBitmap(FFrameWidth, FFrameHeight)) return;
  top = std::clamp(top, 0, FFrameHeight);
  bottom = std::clamp(bottom, top, FFrameHeight);
  GdiFlush();  // GDI is done with the bitmap before its pixels change
  for (int32_t y = top; y < bottom; ++y) {
    const uint32_t* source = pixels + static_cast<size_t>(y) * stride;
    std::copy(source, source + FFrameWidth, FBits + static_cast<size_t>(y) * FBitmapWidth);
  }
  HWND window = FWindow.load();
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  stretchFrameRows(dc, top, bottom);
  ReleaseDC(window, dc);
}

void TVMWin32Window::stretchFrameRows(HDC dc, int32_t top, int32_t bottom) {
  const int32_t width = FClientWidth.load(), height = FClientHeight.load();
  const TVMFrameRect rect = vmFrameRect(width, height, FFrameWidth, FFrameHeight);
  const TVMRowSpan rows = vmFrameRows(rect, FFrameHeight, top, bottom);
  if (rows.First >= rows.Last) return;
  if (top <= 0 && bottom >= FFrameHeight) {  // the whole frame: the bars beside it go black
    const int32_t right = rect.Left + rect.Width, lower = rect.Top + rect.Height;
    PatBlt(dc, 0, 0, width, rect.Top, BLACKNESS);
    PatBlt(dc, 0, lower, width, height - lower, BLACKNESS);
    PatBlt(dc, 0, rect.Top, rect.Left, rect.Height, BLACKNESS);
    PatBlt(dc, right, rect.Top, width - right, rect.Height, BLACKNESS);
  }
  // The whole frame is stretched every time, clipped to the client rows that show the changed
  // ones: a row lands where it does when the frame is drawn whole.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, rect.Left, rows.First, rect.Left + rect.Width, rows.Last);
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, rect.Left, rect.Top, rect.Width, rect.Height, FMemoryDC, 0, 0, FFrameWidth,
             FFrameHeight, SRCCOPY);
  RestoreDC(dc, saved);
}

bool TVMWin32Window::clip(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
  const int32_t width = FClientWidth.load(), height = FClientHeight.load();
  if (width <= 0 || height <= 0 || !ensureBitmap(width, height)) return false;
  left = std::clamp(left, 0, width);
  right = std::clamp(right, left, width);
  top = std::clamp(top, 0, height);
  bottom = std::clamp(bottom, top, height);
  return right > left && bottom > top;
}

bool TVMWin32Window::ensureBitmap(int32_t width, int32_t height) {
  if (FBits == nullptr || FBitmapWidth < width || FBitmapHeight < height) {
    width = std::max(width, FBitmapWidth);
    height = std::max(height, FBitmapHeight);
    freeBitmap();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    FBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (FBitmap == nullptr) return false;
    FMemoryDC = CreateCompatibleDC(nullptr);
    FOldBitmap = SelectObject(FMemoryDC, FBitmap);
    FBits = static_cast<uint32_t*>(bits);
    FBitmapWidth = width;
    FBitmapHeight = height;
    std::fill_n(FBits, static_cast<size_t>(width) * height, 0u);
  }
  return true;
}

void TVMWin32Window::copyArea(const uint32_t* pixels, int32_t stride, int32_t left, int32_t top,
                              int32_t right, int32_t bottom) {
  if (pixels == nullptr || !clip(left, top, right, bottom)) return;
  GdiFlush();  // GDI is done with the bitmap before its pixels change
  for (int32_t y = top; y < bottom; ++y) {
    const uint32_t* source = pixels + static_cast<size_t>(y) * stride + left;
    std::copy(source, source + (right - left),
              FBits + static_cast<size_t>(y) * FBitmapWidth + left);
  }
  blit(left, top, right, bottom);
}

void TVMWin32Window::blit(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  HWND window = FWindow.load();
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  BitBlt(dc, left, top, right - left, bottom - top, FMemoryDC, left, top, SRCCOPY);
  ReleaseDC(window, dc);
}

void TVMWin32Window::freeBitmap() {
  if (FMemoryDC != nullptr) {
    SelectObject(FMemoryDC, FOldBitmap);
    DeleteDC(FMemoryDC);
  }
  if (FBitmap != nullptr) DeleteObject(FBitmap);
  FMemoryDC = nullptr;
  FBitmap = nullptr;
  FBits = nullptr;
  FBitmapWidth = FBitmapHeight = 0;
}

BOOL CALLBACK dismissBox(HWND box, LPARAM) {
  char name[16] = {};
  GetClassNameA(box, name, sizeof name);
  if (std::string_view(name) == "#32770") PostMessageA(box, WM_COMMAND, IDOK, 0);
  return TRUE;
}

void TVMWin32Window::dismissBoxes() {
  if (const DWORD thread = FBoxThread.load()) EnumThreadWindows(thread, dismissBox, 0);
}

}  // namespace

void vmAttachParentConsole() {
  const auto usable = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
  };
  const bool out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
  if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) (void)std::freopen("CONOUT$", "w", stdout);
  if (!err) (void)std::freopen("CONOUT$", "w", stderr);
}

int runWindow(const std::vector<std::string>& args, TVMRunOptions options) {
  TVMPreparedRun prepared;
  std::string refusal;
  if (const int status = vmSetUpRun(args, 0, options, prepared, &refusal); status >= 0) {
    // Started from Explorer the program has no console for the message: a box says it.
    if (!refusal.empty()) MessageBoxA(nullptr, refusal.c_str(), "Tips", MB_OK | MB_ICONWARNING);
    return status;
  }
  TVMWin32Window window;
  TheWindow = &window;
  const int exitCode = window.run(GetModuleHandleA(nullptr), std::move(prepared));
  TheWindow = nullptr;
  return exitCode;
}

// The SDL window backend: the "VUVuve" window with its repaint timer (text pages as they are,
// graphics frames scaled to the window in their shape), the keyboard as Win32 key messages, F12
// between the run's speed and max, diskette images dropped on it into A: (with Shift B:), the
// drives and the speed in its title, "Tips" message boxes, and the processor thread's start and
// stop.
// Everything SDL runs on the thread that calls runWindow (the UI thread).
#include "Host/SDL/VMWindow.h"

#include <SDL.h>
#ifdef VUVUVE_HAVE_XLIB
#include <X11/Xlib.h>
#endif
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Host/Common/VMDebugSocket.h"
#include "Host/Common/VMDiskDrop.h"
#include "Host/Common/VMFrameRect.h"
#include "Host/Common/VMHostBase.h"
#include "Host/Common/VMKeyInjector.h"
#include "Host/Common/VMRunner.h"
#include "Host/Common/VMSpeedTitle.h"
#include "Host/Common/VMStopSignals.h"
#include "Host/Common/VMWindowKeys.h"
#include "Host/SDL/VMSdlAudio.h"
#include "Host/VMHost.h"
#include "Host/VMHostWindow.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "ObjectPlugIn/VMKeyCodes.h"
#include "VMClassMainBoard.h"
#include "VMClassPCMachine.h"
#include "VMGlobal.h"

namespace {

using TClock = TVMRunner::TClock;
using namespace std::chrono_literals;

constexpr int InitialOuterWidth = 640;
constexpr int InitialOuterHeight = 320;

// The name (see vmWindowKey) of every SDL key the PC keyboard has.
struct TSdlKeyName {
  SDL_Scancode Code;
  std::string_view Name;
};
constexpr TSdlKeyName SdlKeyNames[] = {
    {SDL_SCANCODE_RETURN, "Enter"},
    {SDL_SCANCODE_ESCAPE, "Esc"},
    {SDL_SCANCODE_BACKSPACE, "Backspace"},
    {SDL_SCANCODE_TAB, "Tab"},
    {SDL_SCANCODE_SPACE, "Space"},
    {SDL_SCANCODE_MINUS, "-"},
    {SDL_SCANCODE_EQUALS, "="},
    {SDL_SCANCODE_LEFTBRACKET, "["},
    {SDL_SCANCODE_RIGHTBRACKET, "]"},
    {SDL_SCANCODE_BACKSLASH, "\\"},
    {SDL_SCANCODE_NONUSHASH, "\\"},
    {SDL_SCANCODE_SEMICOLON, ";"},
    {SDL_SCANCODE_APOSTROPHE, "'"},
    {SDL_SCANCODE_GRAVE, "`"},
    {SDL_SCANCODE_COMMA, ","},
    {SDL_SCANCODE_PERIOD, "."},
    {SDL_SCANCODE_SLASH, "/"},
    {SDL_SCANCODE_CAPSLOCK, "CapsLock"},
    {SDL_SCANCODE_PRINTSCREEN, "PrintScreen"},
    {SDL_SCANCODE_SCROLLLOCK, "ScrollLock"},
    {SDL_SCANCODE_PAUSE, "Pause"},
    {SDL_SCANCODE_INSERT, "Ins"},
    {SDL_SCANCODE_HOME, "Home"},
    {SDL_SCANCODE_PAGEUP, "PgUp"},
    {SDL_SCANCODE_DELETE, "Del"},
    {SDL_SCANCODE_END, "End"},
    {SDL_SCANCODE_PAGEDOWN, "PgDn"},
    {SDL_SCANCODE_RIGHT, "Right"},
    {SDL_SCANCODE_LEFT, "Left"},
    {SDL_SCANCODE_DOWN, "Down"},
    {SDL_SCANCODE_UP, "Up"},
    {SDL_SCANCODE_NUMLOCKCLEAR, "NumLock"},
    {SDL_SCANCODE_KP_DIVIDE, "KP/"},
    {SDL_SCANCODE_KP_MULTIPLY, "KP*"},
    {SDL_SCANCODE_KP_MINUS, "KP-"},
    {SDL_SCANCODE_KP_PLUS, "KP+"},
    {SDL_SCANCODE_KP_ENTER, "KPEnter"},
    {SDL_SCANCODE_KP_1, "KP1"},
    {SDL_SCANCODE_KP_2, "KP2"},
    {SDL_SCANCODE_KP_3, "KP3"},
    {SDL_SCANCODE_KP_4, "KP4"},
    {SDL_SCANCODE_KP_5, "KP5"},
    {SDL_SCANCODE_KP_6, "KP6"},
    {SDL_SCANCODE_KP_7, "KP7"},
    {SDL_SCANCODE_KP_8, "KP8"},
    {SDL_SCANCODE_KP_9, "KP9"},
    {SDL_SCANCODE_KP_0, "KP0"},
    {SDL_SCANCODE_KP_PERIOD, "KP."},
    {SDL_SCANCODE_NONUSBACKSLASH, "<>"},
    {SDL_SCANCODE_APPLICATION, "Apps"},
    {SDL_SCANCODE_LCTRL, "Ctrl"},
    {SDL_SCANCODE_LSHIFT, "Shift"},
    {SDL_SCANCODE_LALT, "Alt"},
    {SDL_SCANCODE_LGUI, "LWin"},
    {SDL_SCANCODE_RCTRL, "RCtrl"},
    {SDL_SCANCODE_RSHIFT, "RShift"},
    {SDL_SCANCODE_RALT, "RAlt"},
    {SDL_SCANCODE_RGUI, "RWin"},
};

// SDL scan code -> key name; letters, digits and F1..F12 lie in runs.
const std::array<std::string_view, SDL_NUM_SCANCODES>& sdlKeyNames() {
  static const auto names = [] {
    static constexpr std::string_view Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::string_view Digits = "1234567890";  // SDL's order
    static constexpr std::string_view FKeys[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                 "F7", "F8", "F9", "F10", "F11", "F12"};
    std::array<std::string_view, SDL_NUM_SCANCODES> n{};
    for (size_t i = 0; i < Letters.size(); ++i) n[SDL_SCANCODE_A + i] = Letters.substr(i, 1);
    for (size_t i = 0; i < Digits.size(); ++i) n[SDL_SCANCODE_1 + i] = Digits.substr(i, 1);
    for (size_t i = 0; i < std::size(FKeys); ++i) n[SDL_SCANCODE_F1 + i] = FKeys[i];
    for (const TSdlKeyName& k : SdlKeyNames) n[k.Code] = k.Name;
    return n;
  }();
  return names;
}

const TVMKeyInfo* keyOf(SDL_Scancode code, bool numLock) {
  if (code < 0 || code >= SDL_NUM_SCANCODES || sdlKeyNames()[code].empty()) return nullptr;
  return vmWindowKey(sdlKeyNames()[code], numLock);
}

TVMHostModifiers modifiersOf(uint16_t mod) {
  return {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0,
          (mod & KMOD_NUM) != 0};
}

// The modifiers that decide whether typed text reaches the guest. AltGr arrives as right Alt
// (Windows sees it as left Ctrl + right Alt): text typed with it is a character, not a shortcut.
TVMHostModifiers textModifiersOf(uint16_t mod) {
  const bool altGr = (mod & (KMOD_RALT | KMOD_MODE)) != 0;
  return {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0 && !altGr, (mod & KMOD_LALT) != 0,
          (mod & KMOD_NUM) != 0};
}

// The process showing the current "Tips" box, 0 while none is up.
std::atomic<pid_t> MessageBoxChild{0};
bool showMessageBoxProcess(std::string_view caption, std::string_view text);
// Starts "vuvuve --message-box CAPTION TEXT" in a process group of its own; its pid, or 0 when
// it could not be started.
pid_t spawnMessageBox(std::string_view caption, std::string_view text);

class TVMSdlWindow final : public IVMHostWindow, public TVMHostBase {
 public:
  ~TVMSdlWindow() override {
    if (FWindow != nullptr) SDL_DestroyWindow(FWindow);
  }

  // Creates the hidden window; false with the reason when SDL has no display.
  bool create(std::string& error) {
    FWindow = SDL_CreateWindow(VMWindowTitle, SDL_WINDOWPOS_UNDEFINED, 0, InitialOuterWidth,
                               InitialOuterHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (FWindow == nullptr) {
      error = SDL_GetError();
      return false;
    }
    FClientWidth = InitialOuterWidth;
    FClientHeight = InitialOuterHeight;
    return true;
  }

  int run(TVMPreparedRun prepared) {
    TVMRunner runner(*this, this, nullptr, std::move(prepared));
    FRunner = &runner;
    FMachine = &runner.build();
    showTitle();
    showWindow();
    runner.setAudioDevice(vmMakeSdlAudioDevice());
    runner.start();

    eventLoop();

    // A box still up would keep the processor thread, and so the shutdown, waiting for the user.
    if (const pid_t box = MessageBoxChild.load()) kill(-box, SIGTERM);
    closeNotices();
    runner.stop();
    FMachine = nullptr;
    FRunner = nullptr;
    const int signal = vmStopSignal();
    if (const std::string& failure = runner.saveFailure(); !failure.empty()) {
      std::fprintf(stderr, "vuvuve: %s\n", failure.c_str());
      std::fflush(stderr);
      // Over the window, which is still up: the user closed it and is there to read it. A
      // further stop request takes the box away.
      showMessage("Tips", failure);
    }
    return runner.exitStatus(signal != 0 ? vmStopExitStatus(signal) : VMExitDone);
  }

  // IVMHostWindow: client area width x height, the frame's top-left corner at the display's
  // top-left.
  void setClientSize(int32_t width, int32_t height) override {
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(FWindow, &top, &left, &bottom, &right);
    SDL_SetWindowSize(FWindow, width, height);
    SDL_SetWindowPosition(FWindow, left, top);
    FClientWidth.store(width);
    FClientHeight.store(height);
    FNeedsPaint = true;
  }
  void getClientSize(int32_t& width, int32_t& height) override {
    width = FClientWidth.load();
    height = FClientHeight.load();
  }
  void present(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) override {
    FShowsFrame = false;
    copyPixels(pixels, stride, 0, 0, width, height);
  }
  void presentArea(const uint32_t* pixels, int32_t stride, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) override {
    copyPixels(pixels, stride, left, top, right, bottom);
  }
  void presentFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                    int32_t top, int32_t bottom) override {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    if (!FShowsFrame || width != FFrameWidth || height != FFrameHeight) {
      FFrameWidth = width;
      FFrameHeight = height;
      FFrame.assign(static_cast<size_t>(width) * height, 0);
      FShowsFrame = true;
      top = 0;
      bottom = height;
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, FFrameHeight);
    for (int32_t y = top; y < bottom; ++y)
      std::memcpy(FFrame.data() + static_cast<size_t>(y) * FFrameWidth,
                  pixels + static_cast<size_t>(y) * stride, sizeof(uint32_t) * FFrameWidth);
    showFrameRows(top, bottom);
  }
  void fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) override {
    if (!fitShown() || !clipToShown(left, top, right, bottom)) return;
    for (int32_t y = top; y < bottom; ++y) {
      uint32_t* row = FShown.data() + static_cast<size_t>(y) * FShownWidth;
      const auto first =
          std::find_if(row + left, row + right, [&](uint32_t p) { return p != color; });
      if (first == row + right) continue;
      const auto last =
          std::find_if(std::make_reverse_iterator(row + right), std::make_reverse_iterator(first),
                       [&](uint32_t p) { return p != color; });
      const int32_t from = static_cast<int32_t>(first - row);
      const int32_t to = static_cast<int32_t>(last.base() - row);
      std::fill(row + from, row + to, color);
      markChanged(y, from, to);
    }
  }

  // IVMHost
  void showMessage(std::string_view caption, std::string_view text) override {
    // One box at a time, from whichever thread reports. The box lives in a process of its own:
    // the window keeps painting meanwhile, and a processor thread never touches the UI
    // thread's display connection.
    std::lock_guard<std::mutex> lock(FMessageLock);
    if (!showMessageBoxProcess(caption, text)) TVMHostBase::showMessage(caption, text);
  }
  int16_t getKeyState(int virtualKey) override;

 private:
  // The title names what each drive holds and the run's speed (vmMachineTitle).
  void showTitle() {
    SDL_SetWindowTitle(
        FWindow, vmMachineTitle(FMachine->drivesText(), FMachine->mainBoard()->FTime).c_str());
  }

  // A message for the user from the UI thread (a drop refused), on standard error and in a
  // "Tips" box that does not hold the window up: it keeps painting and taking events while
  // the box is shown.
  void showNotice(const std::string& text) {
    std::fprintf(stderr, "vuvuve: %s\n", text.c_str());
    std::fflush(stderr);
    if (const pid_t box = spawnMessageBox("Tips", text); box != 0) FNotices.push_back(box);
  }
  // The boxes dismissed since the last look are gone; with `close` every one still up is
  // taken away too.
  void reapNotices(bool close = false) {
    std::erase_if(FNotices, [close](pid_t box) {
      if (close) kill(-box, SIGTERM);
      int status = 0;
      pid_t done;
      while ((done = waitpid(box, &status, close ? 0 : WNOHANG)) < 0 && errno == EINTR) {
      }
      return done != 0;
    });
  }
  void closeNotices() { reapNotices(true); }

  // A drop: SDL sends the files of one between SDL_DROPBEGIN and SDL_DROPCOMPLETE. Shift held
  // as it ends sends the image into B:.
  void takeDrop() {
    std::vector<std::string> files = std::move(FDropped);
    FDropped.clear();
    if (!MachineReady.load()) return;
    std::string message;
    if (vmInsertDropped(*FMachine, files, (SDL_GetModState() & KMOD_SHIFT) != 0, message))
      showTitle();
    else
      showNotice(message);
  }

  void showWindow() {
    SDL_ShowWindow(FWindow);
    // The 640 x 320 the window starts with is its outer size; frames are known once shown.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (!MachineReady.load() &&
        SDL_GetWindowBordersSize(FWindow, &top, &left, &bottom, &right) == 0)
      SDL_SetWindowSize(FWindow, InitialOuterWidth - left - right,
                        InitialOuterHeight - top - bottom);
    FNeedsPaint = true;
  }

  // What the window shows is kept here, as 0x00RRGGBB pixels of the client area: every
  // drawing call lands in this copy, only the pixels that differ from it are taken, and a
  // paint sends just the rectangles they make up to the display. A repaint that changes
  // nothing (the text page between two keys) sends nothing but the cursor.
  //
  // Makes the copy as large as the window surface; false without a surface. A new size
  // starts black and is shown whole at the next paint.
  bool fitShown() {
    SDL_Surface* surface = SDL_GetWindowSurface(FWindow);
    if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return false;
    if (surface->w != FShownWidth || surface->h != FShownHeight) {
      FShownWidth = surface->w;
      FShownHeight = surface->h;
      FShown.assign(static_cast<size_t>(FShownWidth) * FShownHeight, 0);
      FChangedRects.clear();
      FShowWhole = true;
    }
    return true;
  }
  bool clipToShown(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, FShownWidth);
    bottom = std::min(bottom, FShownHeight);
    return left < right && top < bottom;
  }

  // Puts `count` pixels at (x, y) of the copy, noting the run that differed.
  void storePixels(int32_t y, int32_t x, const uint32_t* pixels, int32_t count) {
    uint32_t* row = FShown.data() + static_cast<size_t>(y) * FShownWidth + x;
    if (std::memcmp(row, pixels, sizeof(uint32_t) * count) == 0) return;
    int32_t from = 0, to = count;
    while (row[from] == pixels[from]) ++from;
    while (row[to - 1] == pixels[to - 1]) --to;
    std::memcpy(row + from, pixels + from, sizeof(uint32_t) * (to - from));
    markChanged(y, x + from, x + to);
  }

  // Pixels [left, right) of row y changed. A row that continues the latest rectangle (the
  // next row down, or the same one) widens it; any other starts a new one. Past
  // MaxChangedRects the rest is merged into the last.
  void markChanged(int32_t y, int32_t left, int32_t right) {
    if (!FChangedRects.empty()) {
      SDL_Rect& r = FChangedRects.back();
      const bool continues = y >= r.y && y <= r.y + r.h;
      if (continues || FChangedRects.size() >= MaxChangedRects) {
        const int32_t x0 = std::min(r.x, left), x1 = std::max(r.x + r.w, right);
        const int32_t y0 = std::min(r.y, y), y1 = std::max(r.y + r.h, y + 1);
        r = {x0, y0, x1 - x0, y1 - y0};
        return;
      }
    }
    FChangedRects.push_back({left, y, right - left, 1});
  }

  void copyPixels(const uint32_t* pixels, int32_t stride, int32_t left, int32_t top, int32_t right,
                  int32_t bottom) {
    if (pixels == nullptr || !fitShown() || !clipToShown(left, top, right, bottom)) return;
    for (int32_t y = top; y < bottom; ++y)
      storePixels(y, left, pixels + static_cast<size_t>(y) * stride + left, right - left);
  }

  // Graphics modes: the screen hands over a frame and then only the rows that changed. The
  // window keeps the frame, so that it can show it again after a resize or an expose, scaled
  // to the client area in its shape (vmFrameRect), nearest pixel. Showing it whole also
  // blackens the bars beside it.
  void showFrameRows(int32_t top, int32_t bottom) {
    if (FFrame.empty() || !fitShown()) return;
    const TVMFrameRect rect = vmFrameRect(FShownWidth, FShownHeight, FFrameWidth, FFrameHeight);
    if (rect.Width <= 0) return;
    const bool whole = top <= 0 && bottom >= FFrameHeight;
    std::vector<uint32_t> row(static_cast<size_t>(FShownWidth), 0);
    if (whole) {
      for (int32_t y = 0; y < FShownHeight; ++y)
        if (y < rect.Top || y >= rect.Top + rect.Height) storePixels(y, 0, row.data(), FShownWidth);
    }
    const TVMRowSpan rows = vmFrameRows(rect, FFrameHeight, top, bottom);
    for (int32_t y = rows.First; y < rows.Last; ++y) {
      const int32_t source = vmFrameRowAt(rect, FFrameHeight, y);
      vmScaleFrameRow(FFrame.data() + static_cast<size_t>(source) * FFrameWidth, FFrameWidth, rect,
                      row.data() + rect.Left);
      if (whole)
        storePixels(y, 0, row.data(), FShownWidth);
      else
        storePixels(y, rect.Left, row.data() + rect.Left, rect.Width);
    }
  }

  // Sends the changed rectangles of the copy, or all of it, to the display.
  void showChanged(bool whole) {
    SDL_Surface* surface = SDL_GetWindowSurface(FWindow);
    if (surface == nullptr || surface->w != FShownWidth || surface->h != FShownHeight) return;
    if (whole) FChangedRects.assign(1, SDL_Rect{0, 0, FShownWidth, FShownHeight});
    if (FChangedRects.empty()) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int bytes = surface->format->BytesPerPixel;
    for (const SDL_Rect& r : FChangedRects)
      SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGB888,
                        FShown.data() + static_cast<size_t>(r.y) * FShownWidth + r.x,
                        FShownWidth * 4, surface->format->format,
                        static_cast<uint8_t*>(surface->pixels) + r.y * surface->pitch + r.x * bytes,
                        surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (whole)
      SDL_UpdateWindowSurface(FWindow);
    else
      SDL_UpdateWindowSurfaceRects(FWindow, FChangedRects.data(),
                                   static_cast<int>(FChangedRects.size()));
    FChangedRects.clear();
  }

  void paint() {
    const bool exposed = FNeedsPaint;
    FNeedsPaint = false;
    if (!FRunner->repaint(!exposed)) return;
    showChanged(exposed || FShowWhole);
    FShowWhole = false;
  }

  void eventLoop() {
    FRunning = true;
    while (FRunning) {
      // SIGINT, SIGTERM, SIGHUP or GDB's kill: closed as by the user.
      if (vmStopSignal() != 0) break;
      // Rounded up: a wait cut down to 0 ms would spin until the timer is due.
      const auto wait = FRunner->nextTimer() - TClock::now();
      const int waitMs = static_cast<int>(
          std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, waitMs)) {
        handleEvent(event);
        while (FRunning && SDL_PollEvent(&event)) handleEvent(event);
      }
      if (!FRunning) break;
      if (!FNotices.empty()) reapNotices();
      if (FRunner->runDueTimers(TClock::now(), false).Paint) paint();
      if (FNeedsPaint) paint();
    }
  }

  void handleEvent(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT: FRunning = false; break;
      case SDL_WINDOWEVENT: handleWindowEvent(event.window); break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: handleKeyEvent(event.key); break;
      case SDL_TEXTINPUT: handleText(event.text); break;
      case SDL_DROPBEGIN: FDropped.clear(); break;
      case SDL_DROPFILE:
        FDropped.emplace_back(event.drop.file);
        SDL_free(event.drop.file);
        break;
      case SDL_DROPTEXT: SDL_free(event.drop.file); break;  // text is no diskette
      case SDL_DROPCOMPLETE: takeDrop(); break;
      default: break;
    }
  }

  void handleWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
      case SDL_WINDOWEVENT_CLOSE: FRunning = false; break;
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED: FNeedsPaint = true; break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        // The guest's shift state follows the keys held when the window comes back.
        if (MachineReady.load()) FMachine->keyBoardInterface()->updateShiftState(WM_KEYUP, 0, 0);
        break;
      default: break;
    }
  }

  void handleKeyEvent(const SDL_KeyboardEvent& event) {
    if (!MachineReady.load()) return;
    const bool down = event.type == SDL_KEYDOWN;
    if (event.keysym.scancode == SDL_SCANCODE_F12 &&
        vmSpeedKeyTaken(FMachine->mainBoard()->FTime)) {
      // Held down, the key switches once.
      if (down && event.repeat == 0) {
        FMachine->mainBoard()->FTime.togglePacing();
        showTitle();
      }
      return;
    }
    const TVMHostModifiers mods = modifiersOf(event.keysym.mod);
    const TVMKeyInfo* key = keyOf(event.keysym.scancode, mods.NumLock);
    if (key == nullptr) return;
    if (down) FLastScanCode = key->ScanCode;
    deliver(vmKeyEventMessages(*key, down, mods));
  }

  void handleText(const SDL_TextInputEvent& event) {
    if (!MachineReady.load()) return;
    deliver(vmTextMessages(event.text, FLastScanCode, textModifiersOf(SDL_GetModState())));
  }

  void deliver(const std::vector<TVMKeyMessage>& messages) {
    const auto sink = TVMKeyInjector::translatorSink(*FMachine->keyBoardInterface());
    for (const TVMKeyMessage& m : messages) sink(m);
  }

  SDL_Window* FWindow = nullptr;
  TVMRunner* FRunner = nullptr;
  TVMPCMachine* FMachine = nullptr;
  bool FRunning = false;
  bool FNeedsPaint = false;
  uint8_t FLastScanCode = 0;  // of the latest key-down: typed text carries it
  std::atomic<int32_t> FClientWidth{0};
  std::atomic<int32_t> FClientHeight{0};
  // The last graphics frame and whether it is what the window shows; what the window shows,
  // its size, the rectangles changed since the last paint, and whether the next paint shows it
  // whole. UI thread.
  static constexpr size_t MaxChangedRects = 16;
  std::vector<uint32_t> FFrame;
  int32_t FFrameWidth = 0, FFrameHeight = 0;
  bool FShowsFrame = false;
  std::vector<uint32_t> FShown;
  int32_t FShownWidth = 0, FShownHeight = 0;
  std::vector<SDL_Rect> FChangedRects;
  bool FShowWhole = true;
  // The files of the drop under way; the processes of the boxes showNotice raised, until
  // they are gone. UI thread.
  std::vector<std::string> FDropped;
  std::vector<pid_t> FNotices;

  std::mutex FMessageLock;
};

pid_t spawnMessageBox(std::string_view caption, std::string_view text) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 0;
  self[length] = '\0';
  std::string option(MessageBoxOption), c(caption), t(text);
  char* argv[] = {self, option.data(), c.data(), t.data(), nullptr};
  pid_t child = 0;
  // A process group of its own: SDL shows the box from a forked process, and closing the
  // window ends the whole group.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned = posix_spawn(&child, self, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? child : 0;
}

// Runs "vuvuve --message-box CAPTION TEXT" and waits until the user has dismissed its box.
// False when the box could not be shown.
bool showMessageBoxProcess(std::string_view caption, std::string_view text) {
  const pid_t child = spawnMessageBox(caption, text);
  if (child == 0) return false;
  MessageBoxChild.store(child);
  // Looked at every 50 ms rather than waited for: a stop request (which may land on any
  // thread) that comes while the box is up ends the box.
  const int requests = vmStopRequests();
  int status = 0;
  pid_t done;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
    if (vmStopRequests() != requests) kill(-child, SIGTERM);
    std::this_thread::sleep_for(50ms);
  }
  MessageBoxChild.store(0);
  // Ended by a signal (the window closed under it) counts as shown: no second copy on stderr.
  return done == child && (WIFSIGNALED(status) || WEXITSTATUS(status) == 0);
}

// Which SDL keys stand for a virtual-key code; the plain Shift/Ctrl/Alt codes cover both sides.
bool isVirtualKeyDown(int virtualKey, const Uint8* keys) {
  auto held = [keys](SDL_Scancode a, SDL_Scancode b = SDL_SCANCODE_UNKNOWN) {
    return keys[a] != 0 || (b != SDL_SCANCODE_UNKNOWN && keys[b] != 0);
  };
  switch (virtualKey) {
    case VK_SHIFT: return held(SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT);
    case VK_LSHIFT: return held(SDL_SCANCODE_LSHIFT);
    case VK_RSHIFT: return held(SDL_SCANCODE_RSHIFT);
    case VK_CONTROL: return held(SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL);
    case VK_LCONTROL: return held(SDL_SCANCODE_LCTRL);
    case VK_RCONTROL: return held(SDL_SCANCODE_RCTRL);
    case VK_MENU: return held(SDL_SCANCODE_LALT, SDL_SCANCODE_RALT);
    case VK_LMENU: return held(SDL_SCANCODE_LALT);
    case VK_RMENU: return held(SDL_SCANCODE_RALT);
    default: break;
  }
  // Any other key: every SDL key that maps to it, the keypad read both ways.
  const uint16_t mod = SDL_GetModState();
  for (int code = 0; code < SDL_NUM_SCANCODES; ++code) {
    if (keys[code] == 0) continue;
    const TVMKeyInfo* key = keyOf(static_cast<SDL_Scancode>(code), (mod & KMOD_NUM) != 0);
    if (key != nullptr && key->VirtualKey == virtualKey) return true;
  }
  return false;
}

int16_t TVMSdlWindow::getKeyState(int virtualKey) {
  const Uint8* keys = SDL_GetKeyboardState(nullptr);
  const uint16_t mod = SDL_GetModState();
  int16_t state = isVirtualKeyDown(virtualKey, keys) ? static_cast<int16_t>(0x8000) : 0;
  // Bit 0: the lock is on, as Windows reports it.
  if ((virtualKey == VK_CAPITAL && (mod & KMOD_CAPS)) ||
      (virtualKey == VK_NUMLOCK && (mod & KMOD_NUM)) ||
      (virtualKey == VK_SCROLL && (mod & KMOD_SCROLL)))
    state |= 1;
  return state;
}

}  // namespace

// Without a display SDL falls back to drivers that show nothing; only a video driver the user
// asked for by name is taken as it is.
bool hasRealDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) return false;
  if (std::getenv("SDL_VIDEODRIVER") != nullptr) return true;
  for (const char* invisible : {"offscreen", "dummy", "evdev"}) {
    if (std::strcmp(driver, invisible) == 0) {
      SDL_SetError("no display (DISPLAY and WAYLAND_DISPLAY are unset or unreachable)");
      return false;
    }
  }
  return true;
}

#ifdef VUVUVE_HAVE_XLIB
// An X protocol error is reported and the program goes on. Xlib's own handler ends the
// process, and a request about a window that is already gone (an event sent to a window
// just closed, as when a Tips box goes away) is no reason to lose the guest's work.
int reportXError(Display* display, XErrorEvent* event) {
  char text[128] = "";
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "vuvuve: X error ignored: %s (request %d, resource 0x%lx)\n", text,
               event->request_code, event->resourceid);
  return 0;
}
#endif

// Before SDL starts: SDL passes the X errors it does not handle itself on to the handler it
// found in place.
void catchXErrors() {
#ifdef VUVUVE_HAVE_XLIB
  XSetErrorHandler(reportXError);
#endif
}

int runWindow(const std::vector<std::string>& args, TVMRunOptions options) {
  TVMPreparedRun prepared;
  if (const int status = vmSetUpRun(args, 0, options, prepared); status >= 0) return status;
  catchXErrors();
  // SIGINT and SIGTERM are the program's own (vmCatchStopSignals), not a quit event of SDL's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Alt+F4 and the other system keys belong to the guest.
  SDL_SetHint(SDL_HINT_WINDOWS_NO_CLOSE_ON_ALT_F4, "1");
  // The window surface goes to the display as it is (X11 shared memory), not through a
  // renderer and texture: the picture changes a few cells at a time, and a GL renderer
  // (software GL where there is no GPU) costs more memory and time than it saves.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0 || !hasRealDisplay()) {
    std::fprintf(stderr,
                 "vuvuve: cannot open a window: %s\n"
                 "vuvuve: without a display, run 'vuvuve --headless' or 'vuvuve --terminal'.\n",
                 SDL_GetError());
    SDL_Quit();
    return VMExitFailed;
  }
  int exitCode = VMExitFailed;
  {
    TVMSdlWindow window;
    std::string error;
    if (window.create(error)) {
      exitCode = window.run(std::move(prepared));
    } else {
      std::fprintf(stderr, "vuvuve: cannot create the window: %s\n", error.c_str());
    }
  }
  SDL_Quit();
  return exitCode;
}

int runMessageBox(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: vuvuve %s CAPTION TEXT\n", MessageBoxOption);
    return VMExitUsage;
  }
  catchXErrors();
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, args[1].c_str(), args[2].c_str(),
                                  nullptr) == 0
             ? 0
             : 1;
}

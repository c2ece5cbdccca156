// vuvuve-frame-bench: how long a graphics frame takes from the card to the window's pixels, for
// every graphics mode: the card's picture taken and the screen's back buffer converted from it,
// for a whole frame (every byte of the mode's memory changed), a frame in which one line changed
// and an unchanged one. Not a test; prints microseconds per frame, and whether a whole 640 x 480
// 16-colour frame stays within its 2 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
#include "ObjectPlugIn/VMPicture.h"
#include "VMClassMainBoard.h"

namespace {
using TClock = std::chrono::steady_clock;

constexpr double WholeFrameBudgetMicroseconds = 2000;

// The card on a board, set to a mode through INT 10h as a guest sets it, with its screen.
struct TBench {
  TBench() {
    Board.FVMCPU = &Cpu;
    Card.setScreen(&Screen);
    Card.attachTo(&Board);
  }
  void setMode(uint8_t mode) {
    Cpu.FVMRegister.ax = mode;
    Card.serveINT(0x10);
  }
  // Every byte a frame of the mode is made of, changed: in guest memory, or in the planes.
  void changeAll(const TVMVideoMode& mode) {
    if (isPlanar(mode)) {
      for (int32_t plane = 0; plane < PlaneCount; ++plane)
        for (uint32_t offset = 0; offset < PlaneBytes; ++offset)
          Card.FPlanes.setPlaneByte(plane, offset,
                                    static_cast<uint8_t>(~Card.FPlanes.planeByte(plane, offset)));
      return;
    }
    uint8_t* memory = Board.getMemory();
    for (int32_t i = 0; i < mode.MemoryBytes; ++i) memory[mode.Memory + i] ^= 0xFF;
  }
  // One byte of line y.
  void changeLine(const TVMVideoMode& mode, int32_t y) {
    if (isPlanar(mode)) {
      const uint32_t offset = Card.FPlanes.view().StartAddress + y * Card.FPlanes.view().LineBytes;
      Card.FPlanes.setPlaneByte(0, offset,
                                static_cast<uint8_t>(~Card.FPlanes.planeByte(0, offset)));
      return;
    }
    Board.getMemory()[mode.Memory + lineOffset(mode, y)] ^= 0x5A;
  }
  // Microseconds a frame: the picture taken and converted, after `prepare` (not timed).
  double time(int32_t frames, const std::function<void(int32_t)>& prepare) {
    TClock::duration spent{};
    for (int32_t i = 0; i < frames; ++i) {
      prepare(i);
      const TClock::time_point start = TClock::now();
      Card.takePicture(Picture);
      Screen.convertFrame(Picture, false);
      spent += TClock::now() - start;
    }
    return std::chrono::duration<double, std::micro>(spent).count() / frames;
  }

  TVMMainBoard Board;
  TVMCentreProcessorUnit Cpu;
  TVMVGACard Card;
  TVMScreen Screen;
  TVMPicture Picture;
};
}  // namespace

int main(int argc, char** argv) {
  const int32_t frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  TBench bench;

  std::printf("%d frames a case; a picture taken and converted to its show size\n", frames);
  std::printf("mode  pixels     shown      whole (us)  one line (us)  unchanged (us)\n");
  double planarWhole = -1;
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isGraphics(mode)) continue;
    bench.setMode(mode.Mode);
    bench.changeAll(mode);
    bench.time(1, [](int32_t) {});  // the first take after the mode set converts all of it
    const double whole = bench.time(frames, [&](int32_t) { bench.changeAll(mode); });
    const double oneLine =
        bench.time(frames, [&](int32_t i) { bench.changeLine(mode, i % mode.Height); });
    const double unchanged = bench.time(frames, [](int32_t) {});
    std::printf("%02Xh   %3d x %-3d  %3d x %-3d  %10.1f  %13.1f  %14.1f\n", mode.Mode, mode.Width,
                mode.Height, bench.Picture.ShowWidth, bench.Picture.ShowHeight, whole, oneLine,
                unchanged);
    if (isPlanar(mode) && mode.Width == 640 && mode.Height == 480 && mode.Colours == 16)
      planarWhole = whole;
  }
  if (planarWhole < 0) {
    std::printf("no 640 x 480 16-colour mode in the table\n");
    return 0;
  }
  std::printf("whole 640 x 480 16-colour frame: %.1f us (%s the %.0f us budget)\n", planarWhole,
              planarWhole <= WholeFrameBudgetMicroseconds ? "within" : "OVER",
              WholeFrameBudgetMicroseconds);
  return 0;
}

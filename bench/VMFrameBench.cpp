// vuvuve-frame-bench: how long the screen takes to turn one graphics frame into pixels, for
// every graphics mode: a whole frame (every line converted) and a frame in which one line
// changed (every line compared, one converted). Not a test; prints microseconds per frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
#include "VMClassMainBoard.h"

namespace {
using TClock = std::chrono::steady_clock;

double microsecondsPerFrame(TClock::time_point start, int32_t frames) {
  return std::chrono::duration<double, std::micro>(TClock::now() - start).count() / frames;
}
}  // namespace

int main(int argc, char** argv) {
  const int32_t frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  std::vector<uint8_t> guest(GuestMemorySize + GuestMemorySpare, 0);
  std::mt19937 random(1);
  for (uint8_t& byte : guest) byte = static_cast<uint8_t>(random());
  TVMVideoPalette palette;
  TVMScreen screen;

  std::printf("%d frames a mode, 640 x 400 pixels a frame\n", frames);
  std::printf("mode  whole frame (us)  one line changed (us)\n");
  double worst = 0;
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isGraphics(mode)) continue;
    screen.convertGraphicsFrame(guest.data(), mode, palette, true);  // warm up
    TClock::time_point start = TClock::now();
    for (int32_t i = 0; i < frames; ++i)
      screen.convertGraphicsFrame(guest.data(), mode, palette, true);
    const double whole = microsecondsPerFrame(start, frames);
    start = TClock::now();
    for (int32_t i = 0; i < frames; ++i) {
      guest[mode.Memory + lineOffset(mode, i % mode.Height)] ^= 0x5A;
      screen.convertGraphicsFrame(guest.data(), mode, palette, false);
    }
    const double oneLine = microsecondsPerFrame(start, frames);
    worst = std::max({worst, whole, oneLine});
    std::printf("%02Xh   %16.1f  %21.1f\n", mode.Mode, whole, oneLine);
  }
  std::printf("slowest: %.1f us a frame (%s 1 ms)\n", worst, worst < 1000 ? "under" : "OVER");
  return 0;
}

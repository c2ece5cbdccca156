// TVMScreen: turns the video card's picture (TVMPicture) into a back buffer of pixels, hands it
// to the main window (IVMHostWindow) and draws the blinking block cursor over it: text cells in
// the built-in 8x16 VGA font, or a graphics frame at its show size, of which only the changed
// lines are converted and shown again. Not a device: it serves no interrupt.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "ObjectPlugIn/VMGraphicsModes.h"
#include "ObjectPlugIn/VMPicture.h"
#include "VMClassHardware.h"

class TVMVGACard;
class IVMHostWindow;

// The sixteen text colours as 0x00RRGGBB.
constexpr uint32_t vmRGB(uint8_t red, uint8_t green, uint8_t blue) {
  return (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) | blue;
}
inline constexpr std::array<uint32_t, 16> VGAPalette = {
    vmRGB(0, 0, 0),        // 0 black
    vmRGB(0, 0, 255),      // 1 blue
    vmRGB(0, 128, 0),      // 2 green
    vmRGB(0, 255, 255),    // 3 cyan
    vmRGB(255, 0, 0),      // 4 red
    vmRGB(255, 0, 255),    // 5 magenta
    vmRGB(184, 134, 11),   // 6 brown
    vmRGB(211, 211, 211),  // 7 light grey
    vmRGB(128, 128, 128),  // 8 grey
    vmRGB(173, 216, 230),  // 9 light blue
    vmRGB(144, 238, 144),  // 10 light green
    vmRGB(224, 255, 255),  // 11 light cyan
    vmRGB(255, 99, 71),    // 12 light red
    vmRGB(255, 102, 183),  // 13 light magenta
    vmRGB(255, 255, 0),    // 14 yellow
    vmRGB(255, 255, 255),  // 15 white
};
constexpr uint32_t VGACursorColor = vmRGB(255, 255, 255);

// Foreground: the attribute's low four bits. Background: bits 4-6 only; bit 7 (blink on a real
// adapter) neither blinks nor brightens.
constexpr uint32_t getForegroundColor(uint8_t attribute) {
  return VGAPalette[attribute & 0x0F];
}
constexpr uint32_t getBackgroundColor(uint8_t attribute) {
  return VGAPalette[(attribute >> 4) & 0x07];
}

class TVMScreen : public TVMHardware {
 public:
  // Takes the window from the global MainWindow.
  TVMScreen();
  ~TVMScreen() override;

  // The card set a text mode (and at start-up) with this cell size (always 10 x 16), or a
  // graphics mode: the next paint sizes the client area to what the picture is shown at, even
  // when that is the size it already has. Any thread (the card calls them on the processor
  // thread).
  void setTextMode(int32_t cellWidth, int32_t cellHeight);
  void setGraphicsMode();
  // Takes the card's picture, brings the back buffer up to date with it and hands the window
  // what changed since the last paint, all of it with `whole` (after an expose); then draws the
  // cursor. The client area follows the picture's size: the page in cells, or the frame's show
  // size, asked for whenever that changed or the card set a mode. Does nothing before the card
  // is ready. UI thread.
  void paint(bool whole = false);
  // paint(true).
  void refresh();

  // Frame pixel rows from Top (included) to Bottom (excluded); none when they are equal.
  struct TDirtyRows {
    int32_t Top = 0;
    int32_t Bottom = 0;
  };
  // Converts a graphics picture into the back buffer, made its show size: the lines the last
  // take changed, or all of them with `whole`. Returns the buffer rows that changed. UI thread
  // (and the frame benchmark).
  TDirtyRows convertFrame(const TVMPicture& picture, bool whole);

  // The picture the last paint took; for the front ends that show the window's picture.
  const TVMPicture& picture() const { return FPicture; }
  // The back buffer (0x00RRGGBB, bufferWidth() pixels a row); for tests and screenshots.
  const std::vector<uint32_t>& backBuffer() const { return FBuffer; }
  int32_t bufferWidth() const { return FBufferWidth; }
  int32_t bufferHeight() const { return FBufferHeight; }

  int32_t FBlinkThreshold = 1;
  IVMHostWindow* FWindow = nullptr;
  // Measured after the last resize; read by paint on the UI thread.
  std::atomic<int32_t> FClientWidth{0};
  std::atomic<int32_t> FClientHeight{0};
  TVMVGACard* FVMVGACard = nullptr;
  std::atomic<int32_t> FCellWidth{10};
  std::atomic<int32_t> FCellHeight{16};

 private:
  IVMHostWindow* window() const;
  // Asks the window for the picture's size when it changed or a mode was set.
  void sizeClientArea(IVMHostWindow* win);
  void paintText(IVMHostWindow* win, bool changed, bool whole);
  void paintFrame(IVMHostWindow* win, bool whole);
  void redrawText();
  // The cursor block over the page, or the page's pixels under it, as the blink has it.
  void drawCursor();
  void drawCell(int32_t column, int32_t row, uint8_t ch, uint8_t attribute, int32_t cellWidth,
                int32_t cellHeight);

  // Set by a mode set, taken by the next paint.
  std::atomic<bool> FModeSet{false};
  // Owned by the UI thread: only paint touches them. The picture, the size last asked of the
  // window for it, the back buffer and what it holds.
  TVMPicture FPicture;
  int32_t FAskedWidth = 0, FAskedHeight = 0;
  std::vector<uint32_t> FBuffer;
  int32_t FBufferWidth = 0;
  int32_t FBufferHeight = 0;
  TVMPicture::TKind FBufferKind = TVMPicture::TKind::Text;
};

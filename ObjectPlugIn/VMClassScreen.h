// TVMScreen: draws the video card's active page into a back buffer of pixels, hands it to the
// main window (IVMHostWindow) and draws the blinking block cursor over it; in graphics modes it
// converts the changed lines of graphics memory instead. Not a device: it serves no interrupt.
// Glyphs come from the built-in 8x16 VGA font.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "ObjectPlugIn/VMGraphicsModes.h"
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

  // The card's cell size changed (always 10 x 16): sizes the window's client area to the page
  // and places it at the top-left corner. Runs on the UI thread at start-up and on the
  // processor thread on a mode change; the window repaints itself after the resize.
  void setTextMode(int32_t cellWidth, int32_t cellHeight);
  // The card entered a graphics mode: the client area becomes 640 x 400, the frame's size.
  void setGraphicsMode();
  // Forces a full redraw of the back buffer, then paints. UI thread.
  void refresh();
  // Redraws the back buffer if the card served a call since the last redraw, hands it to the
  // window and draws the cursor. Does nothing before the card is ready. UI thread.
  void paint();
  void drawCursor();

  // Frame pixel rows from Top (included) to Bottom (excluded); none when they are equal.
  struct TDirtyRows {
    int32_t Top = 0;
    int32_t Bottom = 0;
  };
  // Converts a graphics mode's memory into the back buffer, 640 x 400 with every pixel doubled:
  // only the lines whose bytes differ from the last conversion, or all of them with `whole`.
  // Returns the frame rows that changed. UI thread (and the frame benchmark).
  TDirtyRows convertGraphicsFrame(const uint8_t* guest, const TVMVideoMode& mode,
                                  const TVMVideoPalette& palette, bool whole);

  // The back buffer (0x00RRGGBB, bufferWidth() pixels a row); for tests and screenshots.
  const std::vector<uint32_t>& backBuffer() const { return FBuffer; }
  int32_t bufferWidth() const { return FBufferWidth; }
  int32_t bufferHeight() const { return FBufferHeight; }

  uint32_t FLastCount = 1;
  int32_t FBlinkThreshold = 1;
  IVMHostWindow* FWindow = nullptr;
  // Measured after the last resize; read by paint on the UI thread.
  std::atomic<int32_t> FClientWidth{0};
  std::atomic<int32_t> FClientHeight{0};
  TVMVGACard* FVMVGACard = nullptr;
  std::atomic<int32_t> FCellWidth{10};
  std::atomic<int32_t> FCellHeight{16};
  // Set by the card when it starts: the base of guest memory and its palette, for graphics.
  const uint8_t* FGuestMemory = nullptr;
  const TVMVideoPalette* FVMPalette = nullptr;

 private:
  IVMHostWindow* window() const;
  void redrawBuffer();
  void paintGraphics(const TVMVideoMode& mode, IVMHostWindow* win);
  void drawCell(int32_t column, int32_t row, uint8_t ch, uint8_t attribute, int32_t cellWidth,
                int32_t cellHeight);

  // Owned by the UI thread: only paint touches it.
  std::vector<uint32_t> FBuffer;
  int32_t FBufferWidth = 0;
  int32_t FBufferHeight = 0;
  // The graphics memory as last converted, line after line, the mode it belongs to and the
  // palette version its colours came from. UI thread.
  std::vector<uint8_t> FFrameBytes;
  const TVMVideoMode* FFrameMode = nullptr;
  uint32_t FFrameVersion = 0;
};

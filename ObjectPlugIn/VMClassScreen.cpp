// The screen renderer: the card's picture into a back buffer, text cells with the built-in VGA
// font and then the blinking block cursor, or a graphics frame at its show size of which only
// the lines the picture says changed are converted and shown again.
#include "ObjectPlugIn/VMClassScreen.h"

#include <algorithm>
#include <cstring>

#include "Host/VMHostWindow.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMFont8x16.h"
#include "ObjectPlugIn/VMPicture.h"
#include "VMGlobal.h"

namespace {
// A VGA shows cells 9 pixels wide; for the line-drawing characters C0h-DFh it repeats the
// glyph's last column into the extra one so that lines join. Our cells are wider still and
// get the same treatment in every extra column.
bool extendsRight(uint8_t ch) {
  return ch >= 0xC0 && ch <= 0xDF;
}

// The cursor shows on the repaints whose tick count modulo this is below the threshold.
constexpr uint32_t BlinkPeriod = 10;
// Scan line 0 of the cursor shape sits this many pixel lines below the top of its cell.
constexpr int32_t CursorLineOffset = 8;
}  // namespace

TVMScreen::TVMScreen() : FWindow(MainWindow.load()) {
  FName = "VMScreen";
}

TVMScreen::~TVMScreen() = default;

IVMHostWindow* TVMScreen::window() const {
  // A host that creates its window after the machine still gets the picture.
  return FWindow != nullptr ? FWindow : MainWindow.load();
}

void TVMScreen::setTextMode(int32_t cellWidth, int32_t cellHeight) {
  FCellWidth.store(cellWidth);
  FCellHeight.store(cellHeight);
  FModeSet.store(true);
}

void TVMScreen::setGraphicsMode() {
  FModeSet.store(true);
}

void TVMScreen::refresh() {
  paint(true);
}

void TVMScreen::paint(bool whole) {
  if (FVMVGACard == nullptr) return;
  const uint64_t generation = FPicture.Generation;
  FVMVGACard->takePicture(FPicture);
  if (!FPicture.Ready) return;
  IVMHostWindow* win = window();
  sizeClientArea(win);
  if (FPicture.Kind == TVMPicture::TKind::Pixels)
    paintFrame(win, whole);
  else
    paintText(win, FPicture.Generation != generation, whole);
}

void TVMScreen::sizeClientArea(IVMHostWindow* win) {
  if (win == nullptr) return;  // a window that comes later is sized when it does
  const bool frame = FPicture.Kind == TVMPicture::TKind::Pixels;
  const int32_t width = frame ? FPicture.ShowWidth : FPicture.Columns * FCellWidth.load();
  const int32_t height = frame ? FPicture.ShowHeight : FPicture.Rows * FCellHeight.load();
  if (!FModeSet.exchange(false) && width == FAskedWidth && height == FAskedHeight) return;
  FAskedWidth = width;
  FAskedHeight = height;
  win->setClientSize(width, height);
  int32_t clientWidth = 0, clientHeight = 0;
  win->getClientSize(clientWidth, clientHeight);
  FClientWidth.store(clientWidth);
  FClientHeight.store(clientHeight);
}

void TVMScreen::paintText(IVMHostWindow* win, bool changed, bool whole) {
  int32_t clientWidth = FClientWidth.load(), clientHeight = FClientHeight.load();
  if (win != nullptr && (clientWidth == 0 || clientHeight == 0))
    win->getClientSize(clientWidth, clientHeight);

  // The buffer covers the page and the client area; what lies beyond the page stays black.
  const int32_t pageWidth = FPicture.Columns * FCellWidth.load();
  const int32_t pageHeight = FPicture.Rows * FCellHeight.load();
  const int32_t width = std::max(pageWidth, clientWidth);
  const int32_t height = std::max(pageHeight, clientHeight);
  if (width != FBufferWidth || height != FBufferHeight || FBufferKind != FPicture.Kind) {
    FBufferWidth = width;
    FBufferHeight = height;
    FBufferKind = FPicture.Kind;
    FBuffer.assign(static_cast<size_t>(width) * height, VGAPalette[0]);
    changed = true;
  }
  if (changed) redrawText();

  if (win == nullptr) return;
  if (changed || whole)
    win->present(FBuffer.data(), std::min(clientWidth, FBufferWidth),
                 std::min(clientHeight, FBufferHeight), FBufferWidth);
  drawCursor();
}

void TVMScreen::paintFrame(IVMHostWindow* win, bool whole) {
  // A new buffer (the first frame, one of another size, the first after text) is converted and
  // shown whole; otherwise only the rows of the lines the picture says changed.
  const bool reshaped = FBufferKind != FPicture.Kind || FBufferWidth != FPicture.ShowWidth ||
                        FBufferHeight != FPicture.ShowHeight;
  TDirtyRows dirty = convertFrame(FPicture, reshaped);
  if (reshaped || whole) dirty = {0, FBufferHeight};
  if (win != nullptr && dirty.Top < dirty.Bottom)
    win->presentFrame(FBuffer.data(), FBufferWidth, FBufferHeight, FBufferWidth, dirty.Top,
                      dirty.Bottom);
}

TVMScreen::TDirtyRows TVMScreen::convertFrame(const TVMPicture& picture, bool whole) {
  if (picture.Kind != TVMPicture::TKind::Pixels || picture.Width <= 0 || picture.Height <= 0)
    return {};
  if (FBufferKind != picture.Kind || FBufferWidth != picture.ShowWidth ||
      FBufferHeight != picture.ShowHeight) {
    FBufferKind = picture.Kind;
    FBufferWidth = picture.ShowWidth;
    FBufferHeight = picture.ShowHeight;
    FBuffer.assign(static_cast<size_t>(FBufferWidth) * FBufferHeight, VGAPalette[0]);
    whole = true;
  }
  // The show size is the mode's own, or every pixel doubled one way or both.
  const int32_t scaleX = FBufferWidth / picture.Width, scaleY = FBufferHeight / picture.Height;
  const int32_t top = whole ? 0 : picture.ChangedTop;
  const int32_t bottom = whole ? picture.Height : picture.ChangedBottom;
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t* line = picture.Pixels.data() + static_cast<size_t>(y) * picture.Width;
    uint32_t* out = FBuffer.data() + static_cast<size_t>(y * scaleY) * FBufferWidth;
    if (scaleX == 1) {
      for (int32_t x = 0; x < picture.Width; ++x) out[x] = picture.Colours[line[x]];
    } else {
      for (int32_t x = 0; x < picture.Width; ++x) {
        const uint32_t colour = picture.Colours[line[x]];
        for (int32_t copy = 0; copy < scaleX; ++copy) out[scaleX * x + copy] = colour;
      }
    }
    for (int32_t copy = 1; copy < scaleY; ++copy)
      std::memcpy(out + copy * FBufferWidth, out, sizeof(uint32_t) * FBufferWidth);
  }
  if (top >= bottom) return {};
  return {top * scaleY, bottom * scaleY};
}

void TVMScreen::redrawText() {
  std::fill(FBuffer.begin(), FBuffer.end(), VGAPalette[0]);
  const int32_t cellWidth = FCellWidth.load(), cellHeight = FCellHeight.load();
  const int32_t columns = std::min(FPicture.Columns, FBufferWidth / cellWidth);
  const int32_t rows = std::min(FPicture.Rows, FBufferHeight / cellHeight);
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns; ++column) {
      const uint8_t* cell =
          FPicture.Cells.data() + 2 * (static_cast<size_t>(row) * FPicture.Columns + column);
      if (cell[0] == 0) continue;  // character 0 leaves its cell black, whatever the attribute
      drawCell(column, row, cell[0], cell[1], cellWidth, cellHeight);
    }
  }
}

void TVMScreen::drawCell(int32_t column, int32_t row, uint8_t ch, uint8_t attribute,
                         int32_t cellWidth, int32_t cellHeight) {
  const uint32_t foreground = getForegroundColor(attribute);
  const uint32_t background = getBackgroundColor(attribute);
  const uint8_t* glyph = VGAFont8x16[ch];
  const bool extend = extendsRight(ch);
  for (int32_t y = 0; y < cellHeight; ++y) {
    const uint8_t bits = y < VGAFontHeight ? glyph[y] : 0;
    uint32_t* out = FBuffer.data() + static_cast<size_t>(row * cellHeight + y) * FBufferWidth +
                    column * cellWidth;
    for (int32_t x = 0; x < cellWidth; ++x) {
      bool on;
      if (x < VGAFontWidth)
        on = (bits & (0x80 >> x)) != 0;
      else
        on = extend && (bits & 0x01) != 0;
      out[x] = on ? foreground : background;
    }
  }
}

void TVMScreen::drawCursor() {
  IVMHostWindow* win = window();
  if (win == nullptr || FBuffer.empty() || !FPicture.Ready ||
      FPicture.Kind != TVMPicture::TKind::Text)
    return;
  const int32_t cellWidth = FCellWidth.load(), cellHeight = FCellHeight.load();
  // The block covers the scan lines from CursorStart to CursorEnd, both included; a shape whose
  // start lies below its end is drawn the other way round so that the cursor never vanishes.
  const int32_t first = std::min(FPicture.CursorStart, FPicture.CursorEnd);
  const int32_t last = std::max(FPicture.CursorStart, FPicture.CursorEnd);
  const int32_t left = FPicture.CursorColumn * cellWidth;
  const int32_t right = left + cellWidth;
  const int32_t top = FPicture.CursorRow * cellHeight + first + CursorLineOffset;
  const int32_t bottom = FPicture.CursorRow * cellHeight + last + CursorLineOffset + 1;
  if (FBlinkThreshold >= 0 &&
      PaintTicks.load() % BlinkPeriod < static_cast<uint32_t>(FBlinkThreshold))
    win->fillRect(left, top, right, bottom, VGACursorColor);
  else
    win->presentArea(FBuffer.data(), FBufferWidth, std::max(left, 0), std::max(top, 0),
                     std::min(right, FBufferWidth), std::min(bottom, FBufferHeight));
}

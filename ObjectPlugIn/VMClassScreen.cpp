// The screen renderer: text cells into a back buffer with the built-in VGA font, one copy of
// the buffer to the window per repaint, then the blinking block cursor. In graphics modes the
// changed lines of graphics memory are converted to pixels and only they are shown again.
#include "ObjectPlugIn/VMClassScreen.h"

#include <algorithm>
#include <cstring>

#include "Host/VMHostWindow.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMFont8x16.h"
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
  IVMHostWindow* win = window();
  if (win == nullptr || FVMVGACard == nullptr) return;
  win->setClientSize(FVMVGACard->FColumns.load() * cellWidth,
                     FVMVGACard->FRows.load() * cellHeight);
  int32_t width = 0, height = 0;
  win->getClientSize(width, height);
  FClientWidth.store(width);
  FClientHeight.store(height);
}

void TVMScreen::setGraphicsMode() {
  IVMHostWindow* win = window();
  if (win == nullptr) return;
  win->setClientSize(GraphicsFrameWidth, GraphicsFrameHeight);
  int32_t width = 0, height = 0;
  win->getClientSize(width, height);
  FClientWidth.store(width);
  FClientHeight.store(height);
}

void TVMScreen::refresh() {
  if (FVMVGACard != nullptr) FLastCount = FVMVGACard->FServiceCount.load() + 1;
  paint();
}

void TVMScreen::paint() {
  TVMVGACard* card = FVMVGACard;
  if (card == nullptr || !card->FReady.load(std::memory_order_acquire)) return;

  IVMHostWindow* win = window();
  const TVMVideoMode* mode = findVideoMode(card->FDisplayMode.load());
  if (mode != nullptr && isGraphics(*mode) && FGuestMemory != nullptr && FVMPalette != nullptr) {
    paintGraphics(*mode, win);
    return;
  }
  if (FFrameMode != nullptr) {  // back from a graphics mode: the text is drawn afresh
    FFrameMode = nullptr;
    FLastCount = card->FServiceCount.load() + 1;
  }

  int32_t clientWidth = FClientWidth.load(), clientHeight = FClientHeight.load();
  if (win != nullptr && (clientWidth == 0 || clientHeight == 0))
    win->getClientSize(clientWidth, clientHeight);

  // The buffer covers the page and the client area; what lies beyond the page stays black.
  const int32_t pageWidth = card->FColumns.load() * FCellWidth.load();
  const int32_t pageHeight = card->FRows.load() * FCellHeight.load();
  const int32_t width = std::max(pageWidth, clientWidth);
  const int32_t height = std::max(pageHeight, clientHeight);
  const uint32_t count = card->FServiceCount.load();
  if (width != FBufferWidth || height != FBufferHeight) {
    FBufferWidth = width;
    FBufferHeight = height;
    FBuffer.assign(static_cast<size_t>(width) * height, VGAPalette[0]);
    FLastCount = count + 1;
  }
  if (count != FLastCount) {
    FLastCount = count;
    redrawBuffer();
  }

  if (win == nullptr) return;
  win->present(FBuffer.data(), std::min(clientWidth, FBufferWidth),
               std::min(clientHeight, FBufferHeight), FBufferWidth);
  drawCursor();
}

void TVMScreen::paintGraphics(const TVMVideoMode& mode, IVMHostWindow* win) {
  // The whole frame is shown again when the buffer is new, the mode changed or a colour did;
  // otherwise only the rows whose memory changed, and nothing at all when none did.
  const bool whole = FFrameMode != &mode || FVMPalette->version() != FFrameVersion ||
                     FBufferWidth != GraphicsFrameWidth || FBufferHeight != GraphicsFrameHeight;
  const TDirtyRows dirty = convertGraphicsFrame(FGuestMemory, mode, *FVMPalette, whole);
  if (win == nullptr) return;
  if (whole)
    win->present(FBuffer.data(), FBufferWidth, FBufferHeight, FBufferWidth);
  else if (dirty.Top < dirty.Bottom)
    win->presentArea(FBuffer.data(), FBufferWidth, 0, dirty.Top, FBufferWidth, dirty.Bottom);
}

TVMScreen::TDirtyRows TVMScreen::convertGraphicsFrame(const uint8_t* guest,
                                                      const TVMVideoMode& mode,
                                                      const TVMVideoPalette& palette, bool whole) {
  if (FBufferWidth != GraphicsFrameWidth || FBufferHeight != GraphicsFrameHeight) {
    FBufferWidth = GraphicsFrameWidth;
    FBufferHeight = GraphicsFrameHeight;
    FBuffer.assign(static_cast<size_t>(FBufferWidth) * FBufferHeight, VGAPalette[0]);
    whole = true;
  }
  const int32_t bytes = lineBytes(mode);
  if (FFrameMode != &mode) {
    FFrameMode = &mode;
    FFrameBytes.assign(static_cast<size_t>(bytes) * mode.Height, 0);
    whole = true;
  }
  // The version is read before the colours: a change in between shows on the next frame.
  FFrameVersion = palette.version();
  std::array<uint32_t, 256> colours{};
  palette.pixelColours(mode, colours);

  const int32_t scaleY = GraphicsFrameHeight / mode.Height;
  TDirtyRows dirty{GraphicsFrameHeight, 0};
  uint8_t line[GraphicsFrameWidth];
  for (int32_t y = 0; y < mode.Height; ++y) {
    copyVideoLine(guest, mode, y, line);
    uint8_t* last = FFrameBytes.data() + static_cast<size_t>(y) * bytes;
    if (!whole && std::memcmp(line, last, bytes) == 0) continue;
    std::memcpy(last, line, bytes);
    uint32_t* out = FBuffer.data() + static_cast<size_t>(y * scaleY) * FBufferWidth;
    switch (mode.Kind) {
      case TVMVideoKind::Vga256:  // one byte a pixel, each shown twice
        for (int32_t x = 0; x < bytes; ++x) out[2 * x] = out[2 * x + 1] = colours[line[x]];
        break;
      case TVMVideoKind::Cga4:  // four pixels a byte, leftmost in the top bits, each twice
        for (int32_t i = 0; i < bytes; ++i)
          for (int32_t k = 0; k < 4; ++k)
            out[8 * i + 2 * k] = out[8 * i + 2 * k + 1] = colours[(line[i] >> (6 - 2 * k)) & 3];
        break;
      case TVMVideoKind::Cga2:  // eight pixels a byte
        for (int32_t i = 0; i < bytes; ++i)
          for (int32_t k = 0; k < 8; ++k) out[8 * i + k] = colours[(line[i] >> (7 - k)) & 1];
        break;
      case TVMVideoKind::Text: break;
    }
    for (int32_t copy = 1; copy < scaleY; ++copy)
      std::memcpy(out + copy * FBufferWidth, out, sizeof(uint32_t) * FBufferWidth);
    dirty.Top = std::min(dirty.Top, y * scaleY);
    dirty.Bottom = std::max(dirty.Bottom, (y + 1) * scaleY);
  }
  if (dirty.Top >= dirty.Bottom) dirty = {};
  return dirty;
}

void TVMScreen::redrawBuffer() {
  std::fill(FBuffer.begin(), FBuffer.end(), VGAPalette[0]);
  const int32_t cellWidth = FCellWidth.load(), cellHeight = FCellHeight.load();
  const int32_t columns = std::min(FVMVGACard->FColumns.load(), FBufferWidth / cellWidth);
  const int32_t rows = std::min(FVMVGACard->FRows.load(), FBufferHeight / cellHeight);
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns; ++column) {
      const uint8_t ch = FVMVGACard->getCharAt(column, row);
      if (ch == 0) continue;  // character 0 leaves its cell black, whatever the attribute
      drawCell(column, row, ch, FVMVGACard->getAttributeAt(column, row), cellWidth, cellHeight);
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
  TVMVGACard* card = FVMVGACard;
  IVMHostWindow* win = window();
  if (card == nullptr || win == nullptr || FBuffer.empty()) return;
  const TVMCursor cursor = card->getCursor(card->FActivePage.load());
  const int32_t cellWidth = FCellWidth.load(), cellHeight = FCellHeight.load();
  // The block covers the scan lines from StartLine to EndLine, both included; a shape whose
  // start lies below its end is drawn the other way round so that the cursor never vanishes.
  const int32_t first = std::min(cursor.StartLine, cursor.EndLine);
  const int32_t last = std::max(cursor.StartLine, cursor.EndLine);
  const int32_t left = cursor.Column * cellWidth;
  const int32_t right = left + cellWidth;
  const int32_t top = cursor.Row * cellHeight + first + CursorLineOffset;
  const int32_t bottom = cursor.Row * cellHeight + last + CursorLineOffset + 1;
  if (FBlinkThreshold >= 0 &&
      PaintTicks.load() % BlinkPeriod < static_cast<uint32_t>(FBlinkThreshold))
    win->fillRect(left, top, right, bottom, VGACursorColor);
  else
    win->presentArea(FBuffer.data(), FBufferWidth, std::max(left, 0), std::max(top, 0),
                     std::min(right, FBufferWidth), std::min(bottom, FBufferHeight));
}

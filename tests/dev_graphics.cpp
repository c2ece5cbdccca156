// Graphics memory and the palette, without a card: the mode table, pixel addressing in every
// graphics mode (CGA interleave, planes, pages, XOR), glyphs in each font and scrolling drawn into
// memory or planes, the 8x8 and 8x14 fonts, the DAC's port sequences, its default palette and the
// mode sets' tables, and the retrace timing of port 3DAh.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "ObjectPlugIn/VMFont8x14.h"
#include "ObjectPlugIn/VMFont8x16.h"
#include "ObjectPlugIn/VMFont8x8.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
#include "ObjectPlugIn/VMPlanarMemory.h"
#include "VMClassMainBoard.h"

namespace {

const TVMVideoMode& modeOf(uint8_t number) {
  const TVMVideoMode* mode = findVideoMode(number);
  EXPECT_NE(mode, nullptr) << "mode " << int(number);
  return *mode;
}

// Guest memory, zero-filled.
struct GuestMemory {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(GuestMemorySize + GuestMemorySpare, 0);
  uint8_t* data() { return Bytes.data(); }
  uint8_t at(uint32_t address) const { return Bytes[address]; }
  // Number of non-zero bytes in [from, to).
  int32_t nonZero(uint32_t from, uint32_t to) const {
    int32_t count = 0;
    for (uint32_t a = from; a < to; ++a) count += Bytes[a] != 0;
    return count;
  }
};

TEST(GraphicsModes, TableDescribesEveryMode) {
  struct TCase {
    uint8_t Mode;
    TVMVideoKind Kind;
    int32_t Width, Height, Columns, Rows, Colours;
    uint32_t Memory;
    int32_t Pages;
    uint16_t PageBytes;
    int32_t GlyphHeight;
  };
  using K = TVMVideoKind;
  const TCase cases[] = {
      {0x03, K::Text, 0, 0, 80, 25, 16, 0xB8000, 8, 4000, 16},
      {0x04, K::Cga4, 320, 200, 40, 25, 4, 0xB8000, 1, 0x4000, 8},
      {0x05, K::Cga4, 320, 200, 40, 25, 4, 0xB8000, 1, 0x4000, 8},
      {0x06, K::Cga2, 640, 200, 80, 25, 2, 0xB8000, 1, 0x4000, 8},
      {0x0D, K::Planar, 320, 200, 40, 25, 16, 0xA0000, 8, 0x2000, 8},
      {0x0E, K::Planar, 640, 200, 80, 25, 16, 0xA0000, 4, 0x4000, 8},
      {0x0F, K::Planar, 640, 350, 80, 25, 4, 0xA0000, 2, 0x8000, 14},
      {0x10, K::Planar, 640, 350, 80, 25, 16, 0xA0000, 2, 0x8000, 14},
      {0x11, K::Planar, 640, 480, 80, 30, 2, 0xA0000, 1, 0xA000, 16},
      {0x12, K::Planar, 640, 480, 80, 30, 16, 0xA0000, 1, 0xA000, 16},
      {0x13, K::Vga256, 320, 200, 40, 25, 256, 0xA0000, 1, 0xFA00, 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(c.Mode));
    const TVMVideoMode& mode = modeOf(c.Mode);
    EXPECT_EQ(mode.Kind, c.Kind);
    EXPECT_EQ(mode.Width, c.Width);
    EXPECT_EQ(mode.Height, c.Height);
    EXPECT_EQ(mode.Columns, c.Columns);
    EXPECT_EQ(mode.Rows, c.Rows);
    EXPECT_EQ(mode.Colours, c.Colours);
    EXPECT_EQ(mode.Memory, c.Memory);
    EXPECT_EQ(mode.Pages, c.Pages);
    EXPECT_EQ(mode.PageBytes, c.PageBytes);
    EXPECT_EQ(glyphHeight(mode), c.GlyphHeight);
    if (isGraphics(mode)) {  // the glyph cells cover the picture exactly
      EXPECT_EQ(mode.Columns * 8, mode.Width);
      EXPECT_EQ(mode.Rows * glyphHeight(mode), mode.Height);
    }
    if (isPlanar(mode)) {  // the pages fit the window onto the planes, each holding the picture
      EXPECT_LE(mode.Pages * mode.PageBytes, mode.MemoryBytes);
      EXPECT_LE(lineBytes(mode) * mode.Height, mode.PageBytes);
    }
  }
  for (const uint8_t missing : {0x08, 0x0C, 0x14, 0x83})
    EXPECT_EQ(findVideoMode(missing), nullptr) << int(missing);
  EXPECT_EQ(describeVideoMode(modeOf(0x12)), "graphics mode 12h, 640 x 480, 16 colours");
  EXPECT_EQ(describeVideoMode(modeOf(0x0F)), "graphics mode 0Fh, 640 x 350, monochrome");
}

TEST(GraphicsModes, EveryPixelLiesInTheMemoryTheModeSetClears) {
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isGraphics(mode)) continue;
    if (isPlanar(mode)) {  // nothing of theirs is in guest memory
      GuestMemory guest;
      writePixel(guest.data(), mode, 0, 0, 1);
      drawGlyph(guest.data(), mode, 0, 0, 0xDB, 1);
      EXPECT_EQ(guest.nonZero(0, GuestMemorySize), 0) << int(mode.Mode);
      continue;
    }
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(mode.Mode));
    GuestMemory guest;
    for (int32_t y = 0; y < mode.Height; ++y)
      for (int32_t x = 0; x < mode.Width; ++x) writePixel(guest.data(), mode, x, y, 1);
    // Every byte of the picture is used, and nothing outside it.
    const int32_t pictureBytes = lineBytes(mode) * mode.Height;
    EXPECT_EQ(guest.nonZero(mode.Memory, mode.Memory + mode.MemoryBytes), pictureBytes);
    EXPECT_EQ(guest.nonZero(0, GuestMemorySize), pictureBytes);
  }
}

struct TPixelCase {
  uint8_t Mode;
  int32_t X, Y;
  uint8_t Colour;
  uint32_t Address;  // the byte that holds the pixel
  uint8_t Byte;      // its value, written into zeroed memory
};

class PixelAddressing : public testing::TestWithParam<TPixelCase> {};

TEST_P(PixelAddressing, WritesItsBitsAndReadsThemBack) {
  const TPixelCase& c = GetParam();
  const TVMVideoMode& mode = modeOf(c.Mode);
  GuestMemory guest;
  writePixel(guest.data(), mode, c.X, c.Y, c.Colour);
  EXPECT_EQ(guest.at(c.Address), c.Byte);
  EXPECT_EQ(guest.nonZero(0, GuestMemorySize), 1);
  EXPECT_EQ(readPixel(guest.data(), mode, c.X, c.Y), c.Colour);
}

INSTANTIATE_TEST_SUITE_P(
    GraphicsModes, PixelAddressing,
    testing::Values(
        // CGA 4 colours: four pixels a byte, leftmost highest; odd lines 2000h further.
        TPixelCase{0x04, 0, 0, 3, 0xB8000, 0xC0},                     // first pixel
        TPixelCase{0x04, 1, 0, 2, 0xB8000, 0x20},                     // second, same byte
        TPixelCase{0x04, 7, 0, 1, 0xB8001, 0x01},                     // fourth of the next byte
        TPixelCase{0x04, 3, 1, 1, 0xBA000, 0x01},                     // line 1: odd bank
        TPixelCase{0x04, 0, 2, 2, 0xB8050, 0x80},                     // line 2: 80 bytes on
        TPixelCase{0x05, 319, 199, 3, 0xBA000 + 99 * 80 + 79, 0x03},  // last pixel
        // CGA 2 colours: eight pixels a byte.
        TPixelCase{0x06, 0, 0, 1, 0xB8000, 0x80}, TPixelCase{0x06, 9, 2, 1, 0xB8051, 0x40},
        TPixelCase{0x06, 639, 199, 1, 0xBA000 + 99 * 80 + 79, 0x01},
        // VGA 256 colours: one byte a pixel, linear.
        TPixelCase{0x13, 0, 0, 0xAB, 0xA0000, 0xAB},
        TPixelCase{0x13, 5, 1, 0x07, 0xA0000 + 325, 0x07},
        TPixelCase{0x13, 319, 199, 0x5C, 0xA0000 + 63999, 0x5C}));

TEST(GraphicsModes, ColourBitSevenXorsInTheCgaModes) {
  GuestMemory guest;
  const TVMVideoMode& cga4 = modeOf(0x04);
  writePixel(guest.data(), cga4, 5, 3, 3);
  writePixel(guest.data(), cga4, 4, 3, 1);  // a neighbour in the same byte
  writePixel(guest.data(), cga4, 5, 3, 0x81);
  EXPECT_EQ(readPixel(guest.data(), cga4, 5, 3), 2);
  writePixel(guest.data(), cga4, 5, 3, 0x82);
  EXPECT_EQ(readPixel(guest.data(), cga4, 5, 3), 0);
  EXPECT_EQ(readPixel(guest.data(), cga4, 4, 3), 1);

  const TVMVideoMode& cga2 = modeOf(0x06);
  writePixel(guest.data(), cga2, 100, 100, 0x81);
  EXPECT_EQ(readPixel(guest.data(), cga2, 100, 100), 1);
  writePixel(guest.data(), cga2, 100, 100, 0x81);
  EXPECT_EQ(readPixel(guest.data(), cga2, 100, 100), 0);

  // In 13h the colour is a whole byte: bit 7 is part of it.
  const TVMVideoMode& vga = modeOf(0x13);
  writePixel(guest.data(), vga, 1, 1, 0x0F);
  writePixel(guest.data(), vga, 1, 1, 0x81);
  EXPECT_EQ(readPixel(guest.data(), vga, 1, 1), 0x81);
}

TEST(GraphicsModes, PixelsOffTheScreenAreNeitherWrittenNorRead) {
  for (const uint8_t number : {0x04, 0x06, 0x13}) {
    const TVMVideoMode& mode = modeOf(number);
    GuestMemory guest;
    std::fill(guest.Bytes.begin(), guest.Bytes.end(), 0xFF);
    for (const auto& [x, y] : {std::pair{-1, 0}, {0, -1}, {mode.Width, 0}, {0, mode.Height}}) {
      writePixel(guest.data(), mode, x, y, 0);
      EXPECT_EQ(readPixel(guest.data(), mode, x, y), 0);
    }
    EXPECT_EQ(std::count(guest.Bytes.begin(), guest.Bytes.end(), 0), 0);
    // Nor is any pixel of a text mode.
    writePixel(guest.data(), modeOf(0x03), 0, 0, 0);
    EXPECT_EQ(guest.at(0xB8000), 0xFF);
  }
}

// ---- The planes of the 16-colour modes ------------------------------------------------------

// Number of non-zero bytes in plane bytes [from, to) of every plane.
int32_t planeNonZero(const TVMPlanarMemory& planes, uint32_t from, uint32_t to) {
  int32_t count = 0;
  for (int32_t plane = 0; plane < PlaneCount; ++plane)
    for (uint32_t offset = from; offset < to; ++offset)
      count += planes.planeByte(plane, offset) != 0;
  return count;
}

TEST(GraphicsPlanes, EveryPixelOfAPageLiesInThatPage) {
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isPlanar(mode)) continue;
    for (const int32_t page : {0, mode.Pages - 1}) {
      SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(mode.Mode) << " page " << page);
      TVMPlanarMemory planes;
      for (int32_t y = 0; y < mode.Height; ++y)
        for (int32_t x = 0; x < mode.Width; ++x) writePixel(planes, mode, page, x, y, 0x0F);
      const uint32_t start = pageOffset(mode, page);
      const int32_t pictureBytes = lineBytes(mode) * mode.Height * PlaneCount;
      EXPECT_EQ(planeNonZero(planes, start, start + mode.PageBytes), pictureBytes);
      EXPECT_EQ(planeNonZero(planes, 0, PlaneBytes), pictureBytes);
    }
  }
}

struct TPlanarPixelCase {
  uint8_t Mode;
  int32_t Page, X, Y;
  uint8_t Colour;
  uint32_t Offset;  // the plane byte that holds the pixel
  uint8_t Bit;      // the pixel's bit in it
};

class PlanarPixelAddressing : public testing::TestWithParam<TPlanarPixelCase> {};

TEST_P(PlanarPixelAddressing, PutsColourBitPInPlaneP) {
  const TPlanarPixelCase& c = GetParam();
  const TVMVideoMode& mode = modeOf(c.Mode);
  TVMPlanarMemory planes;
  writePixel(planes, mode, c.Page, c.X, c.Y, c.Colour);
  int32_t set = 0;
  for (int32_t plane = 0; plane < PlaneCount; ++plane) {
    const bool on = ((c.Colour >> plane) & 1) != 0;
    EXPECT_EQ(planes.planeByte(plane, c.Offset), on ? c.Bit : 0) << "plane " << plane;
    set += on;
  }
  EXPECT_EQ(planeNonZero(planes, 0, PlaneBytes), set);
  EXPECT_EQ(readPixel(planes, mode, c.Page, c.X, c.Y), c.Colour);
}

INSTANTIATE_TEST_SUITE_P(
    GraphicsPlanes, PlanarPixelAddressing,
    testing::Values(
        // Eight pixels a byte in each plane, leftmost highest; lines follow each other.
        TPlanarPixelCase{0x0D, 0, 0, 0, 0x05, 0x0000, 0x80},
        TPlanarPixelCase{0x0D, 7, 319, 199, 0x0F, 7 * 0x2000 + 199 * 40 + 39, 0x01},
        TPlanarPixelCase{0x0E, 3, 9, 2, 0x0A, 3 * 0x4000 + 2 * 80 + 1, 0x40},
        TPlanarPixelCase{0x0F, 1, 100, 300, 0x04, 0x8000 + 300 * 80 + 12, 0x08},
        TPlanarPixelCase{0x10, 1, 639, 349, 0x08, 0x8000 + 349 * 80 + 79, 0x01},
        TPlanarPixelCase{0x11, 0, 5, 479, 0x01, 479 * 80, 0x04},
        TPlanarPixelCase{0x12, 0, 320, 479, 0x06, 479 * 80 + 40, 0x80}));

TEST(GraphicsPlanes, ColourBitSevenXorsAndOnlyTheModesPagesAreReached) {
  const TVMVideoMode& mode = modeOf(0x10);
  TVMPlanarMemory planes;
  writePixel(planes, mode, 1, 10, 20, 0x0C);
  writePixel(planes, mode, 1, 11, 20, 0x03);  // a neighbour in the same bytes
  writePixel(planes, mode, 1, 10, 20, 0x86);
  EXPECT_EQ(readPixel(planes, mode, 1, 10, 20), 0x0A);
  writePixel(planes, mode, 1, 10, 20, 0x86);
  EXPECT_EQ(readPixel(planes, mode, 1, 10, 20), 0x0C);
  EXPECT_EQ(readPixel(planes, mode, 1, 11, 20), 0x03);
  writePixel(planes, mode, 1, 11, 20, 0x00);  // a plain write replaces all four bits
  EXPECT_EQ(readPixel(planes, mode, 1, 11, 20), 0x00);
  EXPECT_EQ(readPixel(planes, mode, 0, 10, 20), 0x00);  // page 0 is apart

  // Off the pages and off the screen nothing is written, and reads give 0.
  TVMPlanarMemory empty;
  for (const auto& [page, x, y] :
       {std::tuple{2, 0, 0}, {-1, 0, 0}, {0, 640, 0}, {0, 0, 350}, {0, -1, 0}, {1, 0, -1}}) {
    writePixel(empty, mode, page, x, y, 0x0F);
    EXPECT_EQ(readPixel(planes, mode, page, x, y), 0) << page << " " << x << "," << y;
  }
  EXPECT_EQ(planeNonZero(empty, 0, PlaneBytes), 0);
  // Nor does a mode of another kind reach the planes.
  writePixel(empty, modeOf(0x13), 0, 0, 0, 0x0F);
  EXPECT_EQ(planeNonZero(empty, 0, PlaneBytes), 0);
}

TEST(GraphicsFont, EightByEightGlyphsMergePairsOfRowsOfTheTextFont) {
  for (int32_t ch = 0; ch < 256; ++ch)
    for (int32_t row = 0; row < 8; ++row)
      ASSERT_EQ(VGAFont8x8[ch][row], VGAFont8x16[ch][2 * row] | VGAFont8x16[ch][2 * row + 1])
          << "character " << ch << " row " << row;
}

TEST(GraphicsFont, EightByFourteenGlyphsAreTheTextFontWithoutItsFirstAndLastRows) {
  for (int32_t ch = 0; ch < 256; ++ch)
    ASSERT_TRUE(std::equal(VGAFont8x14[ch], VGAFont8x14[ch] + 14, VGAFont8x16[ch] + 1))
        << "character " << ch;
}

TEST(GraphicsFont, GlyphRowsComeFromTheFontOfTheirHeight) {
  for (const int32_t ch : {0x00, 0x41, 0xB3, 0xFF}) {
    const auto c = static_cast<uint8_t>(ch);
    EXPECT_EQ(glyphRows(8, c), VGAFont8x8[ch]);
    EXPECT_EQ(glyphRows(14, c), VGAFont8x14[ch]);
    EXPECT_EQ(glyphRows(16, c), VGAFont8x16[ch]);
    for (const int32_t other : {0, 7, 9, 15, 32}) EXPECT_EQ(glyphRows(other, c), nullptr);
  }
}

// Does glyph cell (column, row) show `ch` with set pixels `on` and clear ones `off`?
bool cellShows(const uint8_t* guest, const TVMVideoMode& mode, int32_t column, int32_t row,
               uint8_t ch, uint8_t on, uint8_t off) {
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool set = (VGAFont8x8[ch][y] & (0x80 >> x)) != 0;
      if (readPixel(guest, mode, column * 8 + x, row * 8 + y) != (set ? on : off)) return false;
    }
  return true;
}

TEST(GraphicsGlyphs, DrawnInTheForegroundOverABlankCellInEveryMode) {
  struct TCase {
    uint8_t Mode;
    uint8_t Colour;  // BL
    uint8_t Shown;   // pixel value of the set pixels
  };
  for (const TCase& c : {TCase{0x04, 0x02, 2}, TCase{0x05, 0x03, 3}, TCase{0x06, 0x01, 1},
                         TCase{0x13, 0x42, 0x42}}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(c.Mode));
    const TVMVideoMode& mode = modeOf(c.Mode);
    GuestMemory guest;
    const int32_t column = mode.Columns - 1, row = 24;  // the last cell
    for (int32_t y = 0; y < 8; ++y)  // something under the glyph, which it replaces
      for (int32_t x = 0; x < 8; ++x) writePixel(guest.data(), mode, column * 8 + x, 192 + y, 1);
    drawGlyph(guest.data(), mode, column, row, 'A', c.Colour);
    EXPECT_TRUE(cellShows(guest.data(), mode, column, row, 'A', c.Shown, 0));
    EXPECT_EQ(readGlyph(guest.data(), mode, column, row), 'A');
    EXPECT_EQ(readGlyph(guest.data(), mode, 0, 0), 0);  // blank matches character 0
    // A cell off the screen draws nothing.
    drawGlyph(guest.data(), mode, mode.Columns, 0, 0xDB, c.Colour);
    drawGlyph(guest.data(), mode, 0, 25, 0xDB, c.Colour);
    EXPECT_EQ(readPixel(guest.data(), mode, 0, 0), 0);
  }
}

TEST(GraphicsGlyphs, XorGlyphTwiceRestoresTheCgaCell) {
  const TVMVideoMode& mode = modeOf(0x04);
  GuestMemory guest;
  for (int32_t x = 0; x < 8; ++x) writePixel(guest.data(), mode, 8 + x, 8, 1);  // a line
  std::vector<uint8_t> before = guest.Bytes;
  drawGlyph(guest.data(), mode, 1, 1, 'X', 0x83);
  EXPECT_NE(guest.Bytes, before);
  EXPECT_EQ(readPixel(guest.data(), mode, 8 + 7, 8), 1);  // clear glyph pixels keep theirs
  drawGlyph(guest.data(), mode, 1, 1, 'X', 0x83);
  EXPECT_EQ(guest.Bytes, before);
}

// Does glyph cell (column, row) of a planar page show `ch`, in the mode's font, with set pixels
// `on` and clear ones `off`?
::testing::AssertionResult planarCellShows(const TVMPlanarMemory& planes, const TVMVideoMode& mode,
                                           int32_t page, int32_t column, int32_t row, uint8_t ch,
                                           uint8_t on, uint8_t off) {
  const int32_t height = glyphHeight(mode);
  const uint8_t* rows = glyphRows(height, ch);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool set = (rows[y] & (0x80 >> x)) != 0;
      const uint8_t got = readPixel(planes, mode, page, column * 8 + x, row * height + y);
      if (got != (set ? on : off))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") of the cell is " << int(got);
    }
  return ::testing::AssertionSuccess();
}

TEST(GraphicsGlyphs, PlanarGlyphsInTheModesFontAreRecognisedBack) {
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isPlanar(mode)) continue;
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(mode.Mode));
    TVMPlanarMemory planes;
    const int32_t page = mode.Pages - 1, column = mode.Columns - 1, row = mode.Rows - 1;
    // Something under the glyph, which it replaces.
    for (int32_t y = 0; y < glyphHeight(mode); ++y)
      for (int32_t x = 0; x < 8; ++x)
        writePixel(planes, mode, page, column * 8 + x, row * glyphHeight(mode) + y, 0x05);
    drawGlyph(planes, mode, page, column, row, 'g', 0x0B);
    EXPECT_TRUE(planarCellShows(planes, mode, page, column, row, 'g', 0x0B, 0));
    EXPECT_EQ(readGlyph(planes, mode, page, column, row), 'g');
    EXPECT_EQ(readGlyph(planes, mode, page, 0, 0), 0);  // blank matches character 0
    // A glyph from another font is not taken for one.
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x)
        writePixel(planes, mode, page, x, y, (VGAFont8x8[0xDB][y] & (0x80 >> x)) != 0 ? 1 : 0);
    if (glyphHeight(mode) != 8) {
      EXPECT_NE(readGlyph(planes, mode, page, 0, 0), 0xDB);
    }

    // XORed in twice, a glyph leaves the cell as it was; its clear pixels keep their colour.
    drawGlyph(planes, mode, page, 1, 1, 'X', 0x83);
    EXPECT_TRUE(planarCellShows(planes, mode, page, 1, 1, 'X', 0x03, 0));
    drawGlyph(planes, mode, page, 1, 1, 'X', 0x86);
    EXPECT_TRUE(planarCellShows(planes, mode, page, 1, 1, 'X', 0x05, 0));
    drawGlyph(planes, mode, page, 1, 1, 'X', 0x85);
    EXPECT_EQ(planeNonZero(planes, pageOffset(mode, page) + glyphHeight(mode) * lineBytes(mode),
                           pageOffset(mode, page) + 2 * glyphHeight(mode) * lineBytes(mode)),
              0);

    // Off the pages or the screen nothing is drawn.
    TVMPlanarMemory empty;
    drawGlyph(empty, mode, mode.Pages, 0, 0, 0xDB, 0x0F);
    drawGlyph(empty, mode, 0, mode.Columns, 0, 0xDB, 0x0F);
    drawGlyph(empty, mode, 0, 0, mode.Rows, 0xDB, 0x0F);
    EXPECT_EQ(planeNonZero(empty, 0, PlaneBytes), 0);
    EXPECT_EQ(readGlyph(planes, mode, mode.Pages, column, row), 0);
  }
}

TEST(GraphicsScroll, PlanarRowsOfTheModesGlyphHeightMoveWithinTheWindow) {
  // Mode 10h, page 1: every pixel of glyph row r has colour r; the window is cells 1-2 of rows
  // 1-4. The rows of the window afterwards:
  struct TCase {
    const char* Name;
    bool Up;
    int32_t Lines;
    int32_t Shown[4];  // -1: the fill colour
  };
  const TCase cases[] = {
      {"up 1", true, 1, {2, 3, 4, -1}},
      {"up 3", true, 3, {4, -1, -1, -1}},
      {"down 2", false, 2, {-1, -1, 1, 2}},
      {"count 0 blanks", true, 0, {-1, -1, -1, -1}},
      {"the window's height blanks", false, 4, {-1, -1, -1, -1}},
  };
  const TVMVideoMode& mode = modeOf(0x10);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVMPlanarMemory planes;
    for (int32_t y = 0; y < mode.Height; ++y)
      for (int32_t x = 0; x < mode.Width; ++x)
        writePixel(planes, mode, 1, x, y, static_cast<uint8_t>(y / 14));
    scrollGraphics(planes, mode, 1, c.Up, c.Lines, 1, 1, 2, 4, 0x8A);  // fill 0Ah, never XORed
    for (int32_t row = 0; row < 6; ++row)
      for (const int32_t y : {row * 14, row * 14 + 13}) {
        const bool inside = row >= 1 && row <= 4;
        const int32_t shown = inside ? c.Shown[row - 1] : row;
        const uint8_t want = static_cast<uint8_t>(shown < 0 ? 0x0A : shown);
        EXPECT_EQ(readPixel(planes, mode, 1, 8, y), want) << "row " << row << " line " << y;
        EXPECT_EQ(readPixel(planes, mode, 1, 23, y), want) << "row " << row << " line " << y;
        EXPECT_EQ(readPixel(planes, mode, 1, 7, y), row) << "left, row " << row;
        EXPECT_EQ(readPixel(planes, mode, 1, 24, y), row) << "right, row " << row;
      }
    EXPECT_EQ(planeNonZero(planes, 0, mode.PageBytes), 0);  // page 0 untouched
  }
  // A window reaching past the screen is cut to it: the whole of page 0 of mode 12h scrolls.
  const TVMVideoMode& vga = modeOf(0x12);
  TVMPlanarMemory planes;
  writePixel(planes, vga, 0, 639, 479, 0x0F);
  scrollGraphics(planes, vga, 0, true, 1, 0, 0, 255, 255, 0);
  EXPECT_EQ(readPixel(planes, vga, 0, 639, 463), 0x0F);
  EXPECT_EQ(planeNonZero(planes, 0, PlaneBytes), 4);
}

TEST(GraphicsScroll, MovesPixelRowsOfTheWindowAndFillsTheFreedOnes) {
  const TVMVideoMode& vga = modeOf(0x13);
  GuestMemory guest;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 320; ++x) writePixel(guest.data(), vga, x, y, static_cast<uint8_t>(y));
  scrollGraphics(guest.data(), vga, true, 1, 0, 0, 39, 24, 0x77);
  EXPECT_EQ(readPixel(guest.data(), vga, 0, 0), 8);
  EXPECT_EQ(readPixel(guest.data(), vga, 319, 191), 199);
  EXPECT_EQ(readPixel(guest.data(), vga, 100, 192), 0x77);
  EXPECT_EQ(readPixel(guest.data(), vga, 100, 199), 0x77);

  // Down by 2 in a window of cells 1-2, rows 1-4 of a CGA screen: only the window changes.
  const TVMVideoMode& cga = modeOf(0x04);
  GuestMemory small;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 320; ++x) writePixel(small.data(), cga, x, y, (y / 8) & 3);
  scrollGraphics(small.data(), cga, false, 2, 1, 1, 2, 4, 0x82);  // fill 2, never XORed
  EXPECT_EQ(readPixel(small.data(), cga, 8, 24), 1);              // row 3 came from row 1
  EXPECT_EQ(readPixel(small.data(), cga, 23, 39), 2);             // row 4 from row 2
  EXPECT_EQ(readPixel(small.data(), cga, 8, 8), 2);               // rows 1-2 filled
  EXPECT_EQ(readPixel(small.data(), cga, 23, 23), 2);
  EXPECT_EQ(readPixel(small.data(), cga, 7, 24), 3);   // left of the window: as it was
  EXPECT_EQ(readPixel(small.data(), cga, 24, 24), 3);  // right of it
  EXPECT_EQ(readPixel(small.data(), cga, 8, 40), 1);   // below it

  // A count of 0, or one as high as the window, blanks the window.
  scrollGraphics(small.data(), cga, true, 0, 0, 0, 0, 0, 3);
  EXPECT_EQ(readPixel(small.data(), cga, 7, 7), 3);
  EXPECT_EQ(readPixel(small.data(), cga, 8, 7), 0);
  scrollGraphics(small.data(), cga, true, 5, 0, 20, 39, 24, 0);
  EXPECT_EQ(readPixel(small.data(), cga, 319, 160), 0);
  EXPECT_EQ(readPixel(small.data(), cga, 319, 159), 3);
}

TEST(GraphicsPalette, DefaultIsTheStandardVgaPalette) {
  const std::array<TVMDacColour, 256> palette = defaultDacPalette();
  struct TCase {
    int32_t Index;
    TVMDacColour Colour;
  };
  const TCase cases[] = {
      {0, {0x00, 0x00, 0x00}},   {1, {0x00, 0x00, 0x2A}},   {6, {0x2A, 0x15, 0x00}},
      {7, {0x2A, 0x2A, 0x2A}},   {8, {0x15, 0x15, 0x15}},   {12, {0x3F, 0x15, 0x15}},
      {14, {0x3F, 0x3F, 0x15}},  {15, {0x3F, 0x3F, 0x3F}},  {16, {0x00, 0x00, 0x00}},
      {23, {0x18, 0x18, 0x18}},  {31, {0x3F, 0x3F, 0x3F}},  {32, {0x00, 0x00, 0x3F}},
      {33, {0x10, 0x00, 0x3F}},  {34, {0x1F, 0x00, 0x3F}},  {36, {0x3F, 0x00, 0x3F}},
      {40, {0x3F, 0x00, 0x00}},  {44, {0x3F, 0x3F, 0x00}},  {48, {0x00, 0x3F, 0x00}},
      {52, {0x00, 0x3F, 0x3F}},  {55, {0x00, 0x10, 0x3F}},  {56, {0x1F, 0x1F, 0x3F}},
      {57, {0x27, 0x1F, 0x3F}},  {80, {0x2D, 0x2D, 0x3F}},  {81, {0x31, 0x2D, 0x3F}},
      {104, {0x00, 0x00, 0x1C}}, {128, {0x0E, 0x0E, 0x1C}}, {129, {0x11, 0x0E, 0x1C}},
      {152, {0x14, 0x14, 0x1C}}, {176, {0x00, 0x00, 0x10}}, {200, {0x08, 0x08, 0x10}},
      {224, {0x0B, 0x0B, 0x10}}, {226, {0x0D, 0x0B, 0x10}}, {227, {0x0F, 0x0B, 0x10}},
      {247, {0x0B, 0x0C, 0x10}}, {248, {0, 0, 0}},          {255, {0, 0, 0}},
  };
  for (const TCase& c : cases) {
    const TVMDacColour& got = palette[c.Index];
    EXPECT_EQ(got, c.Colour) << "entry " << c.Index << ": " << int(got.Red) << "," << int(got.Green)
                             << "," << int(got.Blue);
  }
  EXPECT_EQ(dacTo8(0x3F), 0xFF);
  EXPECT_EQ(dacTo8(0x2A), 0xAA);
  EXPECT_EQ(dacTo8(0x15), 0x55);
}

TEST(GraphicsPalette, TheSixteenColourModesDacTables) {
  const std::array<TVMDacColour, 64> ega = egaDacColours(), cga = cgaDacColours(),
                                     mono = monoDacColours();
  struct TCase {
    const char* Table;
    const std::array<TVMDacColour, 64>& Colours;
    int32_t Index;
    TVMDacColour Colour;
  };
  const TCase cases[] = {
      // rgbRGB: bits 0-2 at two thirds, bits 3-5 at one third.
      {"ega", ega, 0x00, {0x00, 0x00, 0x00}},
      {"ega", ega, 0x01, {0x00, 0x00, 0x2A}},
      {"ega", ega, 0x08, {0x00, 0x00, 0x15}},
      {"ega", ega, 0x14, {0x2A, 0x15, 0x00}},  // brown, palette register 6
      {"ega", ega, 0x07, {0x2A, 0x2A, 0x2A}},
      {"ega", ega, 0x38, {0x15, 0x15, 0x15}},
      {"ega", ega, 0x3E, {0x3F, 0x3F, 0x15}},
      {"ega", ega, 0x3F, {0x3F, 0x3F, 0x3F}},
      // The 16 CGA colours with the intensity in bit 4; bits 3 and 5 change nothing.
      {"cga", cga, 0x06, {0x2A, 0x15, 0x00}},
      {"cga", cga, 0x07, {0x2A, 0x2A, 0x2A}},
      {"cga", cga, 0x10, {0x15, 0x15, 0x15}},
      {"cga", cga, 0x16, {0x3F, 0x3F, 0x15}},
      {"cga", cga, 0x17, {0x3F, 0x3F, 0x3F}},
      {"cga", cga, 0x0C, {0x2A, 0x00, 0x00}},
      {"cga", cga, 0x3E, {0x3F, 0x3F, 0x15}},
      // Monochrome: black, video (08h), intensified video (18h).
      {"mono", mono, 0x07, {0x00, 0x00, 0x00}},
      {"mono", mono, 0x08, {0x2A, 0x2A, 0x2A}},
      {"mono", mono, 0x10, {0x00, 0x00, 0x00}},
      {"mono", mono, 0x18, {0x3F, 0x3F, 0x3F}},
      {"mono", mono, 0x38, {0x3F, 0x3F, 0x3F}},
  };
  for (const TCase& c : cases) {
    const TVMDacColour& got = c.Colours[c.Index];
    EXPECT_EQ(got, c.Colour) << c.Table << " entry " << std::hex << c.Index << ": " << int(got.Red)
                             << "," << int(got.Green) << "," << int(got.Blue);
  }
}

TEST(GraphicsPalette, DacPortSequencesWriteAndReadBackWithAutoIncrement) {
  TVMVideoPalette palette;
  const uint32_t version = palette.version();
  palette.writeDacWriteIndex(5);
  EXPECT_EQ(palette.dacState(), 0);
  for (const uint8_t v : {0x01, 0x02, 0xFF, 0x04, 0x05, 0x06}) palette.writeDacData(v);
  EXPECT_EQ(palette.dac(5), (TVMDacColour{0x01, 0x02, 0x3F}));  // 6 bits kept
  EXPECT_EQ(palette.dac(6), (TVMDacColour{0x04, 0x05, 0x06}));
  EXPECT_EQ(palette.dacWriteIndex(), 7);
  EXPECT_NE(palette.version(), version);

  palette.writeDacReadIndex(5);
  EXPECT_EQ(palette.dacState(), 3);
  std::vector<uint8_t> read;
  for (int32_t i = 0; i < 7; ++i) read.push_back(palette.readDacData());
  EXPECT_EQ(read, (std::vector<uint8_t>{0x01, 0x02, 0x3F, 0x04, 0x05, 0x06, 0x2A}));  // 7: grey

  // A new write index starts a new triple; the index wraps after entry 255.
  palette.writeDacWriteIndex(255);
  palette.writeDacData(0x11);
  palette.writeDacWriteIndex(255);
  for (const uint8_t v : {0x21, 0x22, 0x23, 0x31, 0x32, 0x33}) palette.writeDacData(v);
  EXPECT_EQ(palette.dac(255), (TVMDacColour{0x21, 0x22, 0x23}));
  EXPECT_EQ(palette.dac(0), (TVMDacColour{0x31, 0x32, 0x33}));

  palette.reset(0x30);
  EXPECT_EQ(palette.dac(5), (TVMDacColour{0x2A, 0x00, 0x2A}));
  EXPECT_EQ(palette.dac(0), (TVMDacColour{0, 0, 0}));
}

TEST(GraphicsPalette, CgaColoursComeFromColourSelectThroughThePaletteRegisters) {
  constexpr uint32_t Black = 0x000000, Green = 0x00AA00, Red = 0xAA0000, Brown = 0xAA5500,
                     Cyan = 0x00AAAA, BrightCyan = 0x55FFFF, BrightMagenta = 0xFF55FF,
                     White = 0xFFFFFF, Grey = 0xAAAAAA, Blue = 0x0000AA;
  struct TCase {
    uint8_t Mode;
    uint8_t Select;
    std::vector<uint32_t> Colours;
  };
  const TCase cases[] = {
      {0x04, 0x30, {Black, BrightCyan, BrightMagenta, White}},  // after the mode set
      {0x04, 0x02, {Green, Green, Red, Brown}},                 // palette 0, green background
      {0x04, 0x21, {Blue, Cyan, 0xAA00AA, Grey}},               // palette 1, dim
      {0x05, 0x00, {Black, Cyan, Red, Grey}},                   // colour burst off
      {0x06, 0x3F, {Black, White}},
      {0x06, 0x04, {Black, Red}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.Mode) << " select " << int(c.Select));
    TVMVideoPalette palette;
    palette.setColourSelect(c.Select);
    std::array<uint32_t, 256> colours{};
    palette.pixelColours(modeOf(c.Mode), colours);
    EXPECT_EQ(std::vector<uint32_t>(colours.begin(), colours.begin() + c.Colours.size()),
              c.Colours);
  }
  // Palette register 15 sends white to DAC entry 1, whose colour the DAC then decides.
  TVMVideoPalette palette;
  palette.setPaletteRegister(15, 1);
  palette.setDac(1, {0x3F, 0x00, 0x00});
  std::array<uint32_t, 256> colours{};
  palette.pixelColours(modeOf(0x04), colours);
  EXPECT_EQ(colours[3], 0xFF0000u);
  // 13h: the DAC entry of the pixel value, palette registers aside.
  palette.pixelColours(modeOf(0x13), colours);
  EXPECT_EQ(colours[15], 0xFFFFFFu);
  EXPECT_EQ(colours[1], 0xFF0000u);
  EXPECT_EQ(colours[40], 0xFF0000u);
}

TEST(GraphicsStatus, RetraceComesOnceAFrameSeventyTimesASecond) {
  constexpr int64_t Frame = VgaFrameNanoseconds;
  const auto lineStart = [](int64_t line) {
    return (line * Frame + VgaFrameLines - 1) / VgaFrameLines;
  };
  EXPECT_EQ(vgaInputStatus(0), 0x00);                          // top of the picture
  EXPECT_EQ(vgaInputStatus(lineStart(399) - 1) & 0x08, 0x00);  // still in the picture
  EXPECT_EQ(vgaInputStatus(lineStart(400)), 0x09);             // retrace: bits 3 and 0
  EXPECT_EQ(vgaInputStatus(Frame - 1), 0x09);
  EXPECT_EQ(vgaInputStatus(Frame), 0x00);  // the next frame
  EXPECT_EQ(vgaInputStatus(5 * Frame + lineStart(420)), 0x09);
  // Within a shown line, bit 0 marks the blank at its end.
  const int64_t line = Frame / VgaFrameLines;
  EXPECT_EQ(vgaInputStatus(lineStart(10) + line / 2), 0x00);
  EXPECT_EQ(vgaInputStatus(lineStart(10) + line * 9 / 10), 0x01);
  // Over one second there are 70 retraces.
  int32_t starts = 0;
  bool was = false;
  for (int64_t t = 0; t < 1000000000; t += 20000) {
    const bool now = (vgaInputStatus(t) & 0x08) != 0;
    starts += now && !was;
    was = now;
  }
  EXPECT_EQ(starts, 70);
}

}  // namespace

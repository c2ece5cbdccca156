// Graphics memory and the palette, without a card: the mode table, pixel addressing in every
// graphics mode (CGA interleave, XOR), glyphs and scrolling drawn into memory, the 8x8 font, the
// DAC's port sequences and default palette, and the retrace timing of port 3DAh.
#include <gtest/gtest.h>

#include <vector>

#include "ObjectPlugIn/VMFont8x16.h"
#include "ObjectPlugIn/VMFont8x8.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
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
    int32_t Width, Height, Columns;
    uint32_t Memory;
  };
  const TCase cases[] = {
      {0x03, TVMVideoKind::Text, 0, 0, 80, 0xB8000},
      {0x04, TVMVideoKind::Cga4, 320, 200, 40, 0xB8000},
      {0x05, TVMVideoKind::Cga4, 320, 200, 40, 0xB8000},
      {0x06, TVMVideoKind::Cga2, 640, 200, 80, 0xB8000},
      {0x13, TVMVideoKind::Vga256, 320, 200, 40, 0xA0000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(c.Mode));
    const TVMVideoMode& mode = modeOf(c.Mode);
    EXPECT_EQ(mode.Kind, c.Kind);
    EXPECT_EQ(mode.Width, c.Width);
    EXPECT_EQ(mode.Height, c.Height);
    EXPECT_EQ(mode.Columns, c.Columns);
    EXPECT_EQ(mode.Rows, 25);
    EXPECT_EQ(mode.Memory, c.Memory);
  }
  for (const uint8_t missing : {0x08, 0x0D, 0x12, 0x14, 0x83})
    EXPECT_EQ(findVideoMode(missing), nullptr) << int(missing);
}

TEST(GraphicsModes, EveryPixelLiesInTheMemoryTheModeSetClears) {
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isGraphics(mode)) continue;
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

TEST(GraphicsFont, EightByEightGlyphsMergePairsOfRowsOfTheTextFont) {
  for (int32_t ch = 0; ch < 256; ++ch)
    for (int32_t row = 0; row < 8; ++row)
      ASSERT_EQ(VGAFont8x8[ch][row], VGAFont8x16[ch][2 * row] | VGAFont8x16[ch][2 * row + 1])
          << "character " << ch << " row " << row;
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

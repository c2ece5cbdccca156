// The text the headless front end reads off a picture (vmPictureRows): a text page's cells, and
// in the graphics modes the characters drawn in the mode's font (8x8, 8x14, 8x16), whatever their
// colour, with cells that match no glyph read as spaces.
#include <gtest/gtest.h>

#include <string>

#include "Host/Common/VMPictureText.h"
#include "ObjectPlugIn/VMGraphicsModes.h"

namespace {

// A graphics picture of the mode, all colour 0.
TVMPicture framePicture(uint8_t number) {
  const TVMVideoMode& mode = *findVideoMode(number);
  TVMPicture picture;
  picture.Ready = true;
  picture.Kind = TVMPicture::TKind::Pixels;
  picture.Mode = number;
  picture.Columns = mode.Columns;
  picture.Rows = mode.Rows;
  picture.Width = mode.Width;
  picture.Height = mode.Height;
  picture.Pixels.assign(static_cast<size_t>(mode.Width) * mode.Height, 0);
  return picture;
}

// Character `ch` of the mode's font in glyph cell (column, row), set pixels in `colour`.
void drawInto(TVMPicture& picture, int32_t column, int32_t row, uint8_t ch, uint8_t colour) {
  const int32_t height = glyphHeight(*findVideoMode(picture.Mode));
  const uint8_t* rows = glyphRows(height, ch);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < 8; ++x)
      picture.Pixels[static_cast<size_t>(row * height + y) * picture.Width + column * 8 + x] =
          (rows[y] & (0x80 >> x)) != 0 ? colour : 0;
}

TEST(PictureText, GlyphsReadInTheModesFont) {
  struct TCase {
    uint8_t Mode;
    int32_t Columns, Rows;
  };
  const TCase cases[] = {{0x04, 40, 25}, {0x06, 80, 25}, {0x13, 40, 25},
                         {0x0D, 40, 25}, {0x0E, 80, 25}, {0x10, 80, 25},
                         {0x0F, 80, 25}, {0x12, 80, 30}, {0x11, 80, 30}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(c.Mode));
    TVMPicture picture = framePicture(c.Mode);
    drawInto(picture, 1, 1, 'H', 1);
    drawInto(picture, 2, 1, 'i', 15);
    drawInto(picture, c.Columns - 1, c.Rows - 1, '#', 3);  // the last cell
    drawInto(picture, 5, 2, 'A', 2);
    picture.Pixels[static_cast<size_t>(2 * glyphHeight(*findVideoMode(c.Mode))) * picture.Width +
                   5 * 8] ^= 1;  // one pixel off: no glyph
    const std::vector<std::string> rows = vmPictureRows(picture);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.Rows));
    EXPECT_EQ(rows[1], " Hi" + std::string(c.Columns - 3, ' '));
    EXPECT_EQ(rows[2], std::string(c.Columns, ' '));
    EXPECT_EQ(rows.back().back(), '#');
  }
}

TEST(PictureText, TextCellsReadAsTheyAreAndNothingBeforeTheCardIsReady) {
  TVMPicture picture;
  EXPECT_TRUE(vmPictureRows(picture).empty());
  picture.Ready = true;
  picture.Columns = 4;
  picture.Rows = 2;
  picture.Cells = {'a', 7, 0,   7, 0xB1, 0x1F, 'z', 7,  // row 0: character 0 reads as a space
                   ' ', 7, 'q', 7, 'r',  7,    's', 7};
  EXPECT_EQ(vmPictureRows(picture), (std::vector<std::string>{"a \xB1z", " qrs"}));
}

}  // namespace

// How the terminal front end shows a guest cell: colours of sixteen and of eight, the
// monochrome fallback and the ASCII stand-ins for CP437 glyphs.
#include <gtest/gtest.h>

#include "Host/Terminal/VMTermCells.h"

namespace {

struct TColorCase {
  uint8_t Attribute;
  TVMTermColors Sixteen;
  TVMTermColors Eight;
};

TEST(TermCells, AttributeColors) {
  // ANSI numbers: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white.
  const TColorCase cases[] = {
      {0x07, {7, 0}, {7, 0}},   // light grey on black
      {0x1E, {11, 4}, {3, 4}},  // yellow on blue
      {0x9E, {11, 4}, {3, 4}},  // bit 7: no blink, no bright background
      {0x70, {0, 7}, {0, 7}},   // black on light grey
      {0x4C, {9, 1}, {1, 1}},   // light red on red
      {0x08, {8, 0}, {7, 0}},   // grey stays visible on black with eight colours
      {0x6F, {15, 3}, {7, 3}},  // white on brown
      {0xF9, {12, 7}, {7, 7}},  // light blue on light grey (bit 7 set)
  };
  for (const TColorCase& c : cases) {
    EXPECT_EQ(vmTermColors(c.Attribute, true), c.Sixteen) << std::hex << int(c.Attribute);
    EXPECT_EQ(vmTermColors(c.Attribute, false), c.Eight) << std::hex << int(c.Attribute);
  }
}

TEST(TermCells, EightColorsAreTheNearest) {
  // Palette index -> nearest of the eight terminal colours.
  constexpr int Want[16] = {0, 4, 2, 6, 1, 5, 3, 7, 7, 7, 7, 7, 1, 5, 3, 7};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(vmTermColor8(i), Want[i]) << "palette entry " << i;
}

TEST(TermCells, Monochrome) {
  const struct {
    uint8_t Attribute;
    TVMTermMono Want;
  } cases[] = {
      {0x07, {false, false}}, {0x0F, {false, true}}, {0x70, {true, false}},
      {0x1F, {false, true}},  {0xF0, {true, false}}, {0x00, {false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vmTermMono(c.Attribute), c.Want) << std::hex << int(c.Attribute);
}

TEST(TermCells, AsciiStandIns) {
  for (int b = 0; b < 256; ++b) {
    const char c = vmCp437Ascii(static_cast<uint8_t>(b));
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << b;
    if (b >= 0x20 && b <= 0x7E) {
      EXPECT_EQ(c, static_cast<char>(b));
    }
  }
  const struct {
    uint8_t Byte;
    char Want;
  } samples[] = {{0x00, ' '}, {0xC9, '+'}, {0xCD, '='}, {0xBA, '|'}, {0xC4, '-'},
                 {0xB3, '|'}, {0xDB, '#'}, {0xB1, '#'}, {0x82, 'e'}, {0x9A, 'U'},
                 {0x18, '^'}, {0x1A, '>'}, {0xFF, ' '}, {0x7F, '^'}};
  for (const auto& s : samples) EXPECT_EQ(vmCp437Ascii(s.Byte), s.Want) << std::hex << int(s.Byte);
}

}  // namespace

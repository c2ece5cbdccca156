// How the terminal front end shows a graphics frame: any colour as a terminal colour of each
// depth, and the frame's size in cells for a terminal size.
#include <gtest/gtest.h>

#include "Host/Terminal/VMTermCells.h"

namespace {

TEST(TermGraphics, ColoursGoToTheNearestTerminalColourOfEachDepth) {
  struct TCase {
    uint32_t Rgb;
    int Direct, Of256, Of16, Of8;
  };
  const TCase cases[] = {
      {0x000000, 0x000000, 16, 0, 0},    // black: the cube's corner
      {0xFFFFFF, 0xFFFFFF, 231, 15, 7},  // white
      {0xFF8200, 0xFF8200, 208, 3, 3},   // orange: cube (5, 2, 0); dim yellow
      {0x808080, 0x808080, 244, 8, 7},   // mid grey: the grey ramp
      {0x0000AA, 0x0000AA, 19, 4, 4},    // EGA blue
      {0x55FFFF, 0x55FFFF, 87, 6, 6},    // bright cyan
      {0x121212, 0x121212, 233, 0, 0},   // near black: a ramp grey
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Rgb);
    EXPECT_EQ(vmTermColorOf(c.Rgb, TVMTermDepth::Direct), c.Direct);
    EXPECT_EQ(vmTermColorOf(c.Rgb, TVMTermDepth::Colors256), c.Of256);
    EXPECT_EQ(vmTermColorOf(c.Rgb, TVMTermDepth::Colors16), c.Of16);
    EXPECT_EQ(vmTermColorOf(c.Rgb, TVMTermDepth::Colors8), c.Of8);
  }
}

TEST(TermGraphics, FrameFitsTheTerminalInItsShape) {
  struct TCase {
    int Columns, Rows;
    int FrameWidth, FrameHeight;
    TVMTermFit Fit;
  };
  const TCase cases[] = {
      {80, 23, 640, 400, {73, 23}},    // rows decide: 46 pixel rows for 73 columns
      {200, 60, 640, 400, {192, 60}},  // a large terminal
      {40, 50, 640, 400, {40, 13}},    // columns decide
      {80, 23, 640, 480, {61, 23}},    // 640 x 480: 46 pixel rows for 61 columns
      {80, 23, 640, 350, {80, 22}},    // 640 x 350: columns decide, 44 pixel rows
      {80, 60, 640, 480, {80, 30}},    //   and in a tall terminal
      {1, 1, 640, 400, {1, 1}},       {0, 10, 640, 400, {0, 0}},
      {80, 23, 0, 0, {0, 0}},  // no frame
  };
  for (const TCase& c : cases)
    EXPECT_EQ(vmTermFitFrame(c.Columns, c.Rows, c.FrameWidth, c.FrameHeight), c.Fit)
        << c.Columns << " x " << c.Rows << " for " << c.FrameWidth << " x " << c.FrameHeight;
}

}  // namespace

// Where the windows show a graphics frame (vmFrameRect): the largest rectangle of the frame's
// shape in the client area, centred, for a table of client sizes; and the client rows that show
// a span of frame rows, as the nearest-pixel scaling maps them.
#include <gtest/gtest.h>

#include "Host/Common/VMFrameRect.h"

namespace {

struct TRectCase {
  int32_t ClientWidth, ClientHeight;
  int32_t FrameWidth, FrameHeight;
  TVMFrameRect Rect;
};
const TRectCase RectCases[] = {
    {640, 400, 640, 400, {0, 0, 640, 400}},     // the show size: the frame as it is
    {640, 480, 640, 480, {0, 0, 640, 480}},     //
    {640, 350, 640, 350, {0, 0, 640, 350}},     //
    {1280, 800, 640, 400, {0, 0, 1280, 800}},   // twice the size
    {800, 400, 640, 400, {80, 0, 640, 400}},    // wider: bars left and right
    {640, 480, 640, 400, {0, 40, 640, 400}},    // higher: bars above and below
    {640, 480, 640, 350, {0, 65, 640, 350}},    // 350 lines in a 480-line area
    {800, 400, 640, 480, {133, 0, 533, 400}},   // 4:3 in 2:1, 533.3 rounded down
    {1000, 601, 640, 480, {99, 0, 801, 601}},   // 801.3 rounded, the bars one apart
    {321, 1000, 640, 350, {0, 412, 321, 176}},  // narrow: 175.6 rounded up
    {1, 1, 640, 480, {0, 0, 1, 1}},             // never less than a pixel
    {0, 400, 640, 400, {}},                     // no client area
    {640, -5, 640, 400, {}},                    //
    {640, 400, 0, 0, {}},                       // no frame
};

TEST(FrameRect, FrameFitsTheClientAreaInItsShape) {
  for (const TRectCase& c : RectCases)
    EXPECT_EQ(vmFrameRect(c.ClientWidth, c.ClientHeight, c.FrameWidth, c.FrameHeight), c.Rect)
        << c.FrameWidth << " x " << c.FrameHeight << " in " << c.ClientWidth << " x "
        << c.ClientHeight;
}

// Every client row of the rectangle lies in exactly the span of the frame row it shows, for
// spans of one row, several and all of them, scaled up, down and not at all.
TEST(FrameRect, RowSpansHoldTheClientRowsThatShowThem) {
  const TRectCase* cases[] = {&RectCases[0], &RectCases[3], &RectCases[6], &RectCases[7],
                              &RectCases[9]};
  for (const TRectCase* c : cases) {
    const TVMFrameRect rect = c->Rect;
    SCOPED_TRACE(testing::Message() << c->FrameHeight << " rows in " << rect.Height);
    EXPECT_EQ(vmFrameRows(rect, c->FrameHeight, 0, c->FrameHeight),
              (TVMRowSpan{rect.Top, rect.Top + rect.Height}));
    for (const auto& [top, bottom] :
         {std::pair{0, 1}, {57, 58}, {3, 10}, {c->FrameHeight - 1, c->FrameHeight}}) {
      const TVMRowSpan span = vmFrameRows(rect, c->FrameHeight, top, bottom);
      for (int32_t y = rect.Top; y < rect.Top + rect.Height; ++y) {
        const int32_t row = vmFrameRowAt(rect, c->FrameHeight, y);
        ASSERT_EQ(row >= top && row < bottom, y >= span.First && y < span.Last)
            << "client row " << y << " shows frame row " << row << "; span " << top << "-"
            << bottom;
      }
    }
  }
  EXPECT_EQ(vmFrameRows({0, 0, 640, 400}, 400, 5, 5), TVMRowSpan{});
}

TEST(FrameRect, RowsScaleToTheNearestPixel) {
  const uint32_t row[4] = {1, 2, 3, 4};
  uint32_t out[8] = {};
  vmScaleFrameRow(row, 4, {0, 0, 8, 1}, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 8), (std::vector<uint32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
  vmScaleFrameRow(row, 4, {0, 0, 2, 1}, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 2), (std::vector<uint32_t>{1, 3}));
  vmScaleFrameRow(row, 4, {0, 0, 4, 1}, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
}

}  // namespace

// Where a window shows a graphics frame: the largest rectangle of the frame's shape that fits
// its client area, in the middle, black bars on the other two sides; and the nearest-pixel
// scaling into it. One place for the SDL window, the Win32 window and the headless screenshot.
#pragma once

#include <cstdint>

struct TVMFrameRect {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TVMFrameRect&) const = default;
};

// The frame's rectangle in a client area of clientWidth x clientHeight pixels: empty when
// either has no pixels.
TVMFrameRect vmFrameRect(int32_t clientWidth, int32_t clientHeight, int32_t frameWidth,
                         int32_t frameHeight);

// The client rows [first, last) of `rect` whose nearest frame row lies in [top, bottom), for a
// frame `frameHeight` rows high.
struct TVMRowSpan {
  int32_t First = 0, Last = 0;
  bool operator==(const TVMRowSpan&) const = default;
};
TVMRowSpan vmFrameRows(const TVMFrameRect& rect, int32_t frameHeight, int32_t top, int32_t bottom);

// Client row y of `rect` (rect.Top <= y < rect.Top + rect.Height) as the frame row it shows.
inline int32_t vmFrameRowAt(const TVMFrameRect& rect, int32_t frameHeight, int32_t y) {
  return static_cast<int32_t>(static_cast<int64_t>(y - rect.Top) * frameHeight / rect.Height);
}

// One frame row of frameWidth pixels scaled to rect.Width pixels, nearest pixel, into `out`.
void vmScaleFrameRow(const uint32_t* row, int32_t frameWidth, const TVMFrameRect& rect,
                     uint32_t* out);

// The frame's rectangle in a client area and its nearest-pixel scaling (VMFrameRect.h).
#include "Host/Common/VMFrameRect.h"

#include <algorithm>

TVMFrameRect vmFrameRect(int32_t clientWidth, int32_t clientHeight, int32_t frameWidth,
                         int32_t frameHeight) {
  if (clientWidth <= 0 || clientHeight <= 0 || frameWidth <= 0 || frameHeight <= 0) return {};
  // The side that runs out first decides; the other is rounded to the nearest pixel.
  const int64_t cw = clientWidth, ch = clientHeight, fw = frameWidth, fh = frameHeight;
  if (cw * fh <= ch * fw) {
    const auto height = static_cast<int32_t>(std::max<int64_t>(1, (2 * cw * fh + fw) / (2 * fw)));
    return {0, (clientHeight - height) / 2, clientWidth, height};
  }
  const auto width = static_cast<int32_t>(std::max<int64_t>(1, (2 * ch * fw + fh) / (2 * fh)));
  return {(clientWidth - width) / 2, 0, width, clientHeight};
}

TVMRowSpan vmFrameRows(const TVMFrameRect& rect, int32_t frameHeight, int32_t top, int32_t bottom) {
  if (rect.Height <= 0 || frameHeight <= 0 || top >= bottom) return {};
  // Client row y shows frame row (y - rect.Top) * frameHeight / rect.Height: the first row at
  // or past `top` is the least y with (y - rect.Top) * frameHeight >= top * rect.Height.
  const auto firstAt = [&](int64_t row) {
    return static_cast<int32_t>((row * rect.Height + frameHeight - 1) / frameHeight);
  };
  const int32_t first = std::clamp(firstAt(top), 0, rect.Height);
  const int32_t last = std::clamp(firstAt(bottom), first, rect.Height);
  return {rect.Top + first, rect.Top + last};
}

void vmScaleFrameRow(const uint32_t* row, int32_t frameWidth, const TVMFrameRect& rect,
                     uint32_t* out) {
  if (rect.Width == frameWidth) {
    std::copy(row, row + frameWidth, out);
    return;
  }
  for (int32_t x = 0; x < rect.Width; ++x)
    out[x] = row[static_cast<int64_t>(x) * frameWidth / rect.Width];
}

// The one picture the video card publishes: text cells with their attributes and the cursor, or
// pixels as colour indexes with the colour of each index. Every front end (windows, terminal,
// headless text and PNG, the debug tools) reads the screen only through it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ObjectPlugIn/VMPlanarMemory.h"

class TVMVGACard;

struct TVMPicture {
  enum class TKind : uint8_t { Text, Pixels };

  // Moves on whenever anything below changed since the last take into this picture; a
  // front end that saw this generation has nothing new to show.
  uint64_t Generation = 0;
  // False until the card has started; nothing else is filled in before.
  bool Ready = false;
  TKind Kind = TKind::Text;
  uint8_t Mode = 3;  // the display mode number

  // ---- Text ----
  // Text columns and rows; in a graphics mode, the glyph cells the BIOS writes text in.
  int32_t Columns = 80;
  int32_t Rows = 25;
  // Columns × Rows cells of the active page, row after row: character, then attribute.
  // Empty in a graphics mode.
  std::vector<uint8_t> Cells;
  // The active page's cursor (page 0's in a graphics mode, where no cursor shows).
  int32_t CursorColumn = 0, CursorRow = 0;
  int32_t CursorStart = 6, CursorEnd = 7;  // scan lines of the block, 0 to 15

  // ---- Pixels ----
  int32_t Width = 0;  // the mode's own pixels; 0 in a text mode
  int32_t Height = 0;
  // Width × Height colour indexes, line after line.
  std::vector<uint8_t> Pixels;
  // The colour of each index as 0x00RRGGBB.
  std::array<uint32_t, 256> Colours{};
  // The size a window shows the frame at (and a screenshot has): 640 × 400 for the 200-line
  // modes, each pixel doubled in height (and in width in the 320-pixel modes), else the mode's
  // own size.
  int32_t ShowWidth = 0;
  int32_t ShowHeight = 0;
  // Pixel lines from ChangedTop (included) to ChangedBottom (excluded) that differ from the
  // last take into this picture; all of them after a mode or colour change.
  int32_t ChangedTop = 0;
  int32_t ChangedBottom = 0;

 private:
  friend class TVMVGACard;
  // What the last take read, for the next one to find what changed: the bytes every pixel
  // line was converted from (FSourceBytes of them a line), the planar registers that steer the
  // conversion beyond those bytes, and the planes' version they were read at.
  std::vector<uint8_t> FSource;
  int32_t FSourceBytes = 0;
  TVMPlanarView FView;
  uint32_t FPlanesVersion = 0;
};

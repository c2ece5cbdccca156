// Text rows of a picture: cells as they are, glyph cells looked up by their pixels in an index
// of the mode's font (VMPictureText.h).
#include "Host/Common/VMPictureText.h"

#include <cstdint>
#include <unordered_map>

#include "ObjectPlugIn/VMGraphicsModes.h"

namespace {

// Every glyph of one font, its rows as the key, the lowest character with those rows as the
// value.
class TGlyphIndex {
 public:
  // Characters are added in ascending order and emplace keeps an existing entry, so the lowest
  // character wins among equal glyphs. The explicit length is needed because glyph rows can
  // contain zero bytes.
  explicit TGlyphIndex(int32_t height) {
    for (int32_t ch = 0; ch < 256; ++ch)
      if (const uint8_t* rows = glyphRows(height, static_cast<uint8_t>(ch)))
        FIndex.emplace(std::string(reinterpret_cast<const char*>(rows), height),
                       static_cast<uint8_t>(ch));
  }
  // Returns 0 when no glyph matches, which the caller shows as a space.
  uint8_t find(const std::string& rows) const {
    const auto found = FIndex.find(rows);
    return found != FIndex.end() ? found->second : 0;
  }

 private:
  std::unordered_map<std::string, uint8_t> FIndex;
};

const TGlyphIndex& glyphIndex(int32_t height) {
  // Built once, on the first call, and shared by later calls.
  static const TGlyphIndex Index8(8), Index14(14), Index16(16);
  return height == 14 ? Index14 : height == 16 ? Index16 : Index8;
}

}  // namespace

std::vector<std::string> vmPictureRows(const TVMPicture& picture) {
  std::vector<std::string> out;
  if (!picture.Ready) return out;
  const int32_t columns = picture.Columns;
  if (picture.Kind == TVMPicture::TKind::Text) {
    for (int32_t r = 0; r < picture.Rows; ++r) {
      std::string row;
      for (int32_t c = 0; c < columns; ++c) {
        // Each cell takes two bytes with the character first: row 1, column 2 of 80 columns is at
        // 2 * 82 = 164.
        const size_t at = 2 * (static_cast<size_t>(r) * columns + c);
        // A cell beyond the end of the buffer reads as 0 and so becomes a space.
        const uint8_t ch = at < picture.Cells.size() ? picture.Cells[at] : 0;
        row += ch == 0 ? ' ' : static_cast<char>(ch);
      }
      out.push_back(std::move(row));
    }
    return out;
  }
  const TVMVideoMode* mode = findVideoMode(picture.Mode);
  const int32_t height = mode != nullptr ? glyphHeight(*mode) : 8;
  const TGlyphIndex& index = glyphIndex(height);
  std::string cell(static_cast<size_t>(height), '\0');
  for (int32_t r = 0; r < picture.Rows; ++r) {
    std::string row;
    for (int32_t c = 0; c < columns; ++c) {
      uint8_t ch = 0;
      // A cell that does not fit wholly inside the picture stays a space, which keeps the pixel
      // reads within Width and Height.
      if ((c + 1) * 8 <= picture.Width && (r + 1) * height <= picture.Height) {
        for (int32_t y = 0; y < height; ++y) {
          const uint8_t* line =
              picture.Pixels.data() + static_cast<size_t>(r * height + y) * picture.Width + c * 8;
          uint8_t bits = 0;
          // The leftmost pixel is bit 7, so a line with only pixels 0 and 7 set gives 81h.
          for (int32_t x = 0; x < 8; ++x)
            if (line[x] != 0) bits = static_cast<uint8_t>(bits | 0x80 >> x);
          // The buffer is reused between cells; each pass overwrites all of its rows.
          cell[static_cast<size_t>(y)] = static_cast<char>(bits);
        }
        ch = index.find(cell);
      }
      row += ch == 0 ? ' ' : static_cast<char>(ch);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// vuvuve-graphics-check PICTURE PNG: compares a headless screenshot, pixel by pixel, with the
// test picture that picture.asm draws in one graphics mode (PICTURE is 4, 5, 6 or 13), computed
// here from the same definition: the frame is 640 x 400, every mode pixel doubled.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ObjectPlugIn/VMFont8x8.h"
#include "ObjectPlugIn/VMGraphicsModes.h"

namespace {

// Decodes a screenshot PNG into packed 24-bit pixels and checks each one against a colour computed
// from the picture's formula, so no reference image is stored. main reads the file with readPng,
// refuses a frame of another size, then maps each frame pixel back to a mode pixel and asks
// expected for its colour. The formulas paint in layers, and a later layer replaces or alters an
// earlier one, so their order matters. The exit status tells a match (0) from a failed comparison
// or unreadable picture (1) and a wrong command line (2).
struct TImage {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // 0x00RRGGBB
};

// PNG stores its numbers high byte first. The top byte is widened before the shift because 80h or
// more moved up 24 bits does not fit a signed int.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Reads an 8-bit RGB PNG whose rows all use filter 0, as the headless program writes them.
bool readPng(const std::string& path, TImage& image, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), {});
  if (data.size() < 8 || std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
    error = "not a PNG file";
    return false;
  }
  std::vector<uint8_t> compressed;
  // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, hence 12 bytes besides
  // the body. The walk ends when fewer than 12 bytes remain or a chunk claims more than the file
  // holds.
  for (size_t at = 8; at + 12 <= data.size();) {
    const uint32_t length = be32(&data[at]);
    if (at + 12 + length > data.size()) break;
    const std::string type(reinterpret_cast<const char*>(&data[at + 4]), 4);
    const uint8_t* body = &data[at + 8];
    if (type == "IHDR") {
      image.Width = static_cast<int32_t>(be32(body));
      image.Height = static_cast<int32_t>(be32(body + 4));
      // Byte 8 of the header is the bit depth and byte 9 the colour type, where 2 means RGB
      // without a palette or alpha.
      if (body[8] != 8 || body[9] != 2) {
        error = "not 8-bit RGB";
        return false;
      }
    } else if (type == "IDAT") {
      // The IDAT bodies are pieces of a single zlib stream, so they are joined before anything is
      // inflated.
      compressed.insert(compressed.end(), body, body + length);
    }
    at += 12 + length;
  }
  // Each row starts with its filter byte: 640 pixels take 1 + 640 * 3 = 1921 bytes.
  const size_t rowBytes = 1 + static_cast<size_t>(image.Width) * 3;
  std::vector<uint8_t> raw(rowBytes * image.Height);
  // rawSize goes in as the room available and comes back as the bytes written. A stream that is
  // too short still returns Z_OK, so the size is compared as well.
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, compressed.data(), compressed.size()) != Z_OK ||
      rawSize != raw.size()) {
    error = "image data does not inflate to its size";
    return false;
  }
  image.Pixels.resize(static_cast<size_t>(image.Width) * image.Height);
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint8_t* row = &raw[rowBytes * y];
    // Only with filter 0 are the row's bytes the colour samples themselves; other filters store
    // differences that would have to be undone first.
    if (row[0] != 0) {
      error = "a row with a filter other than 0";
      return false;
    }
    for (int32_t x = 0; x < image.Width; ++x) {
      const uint8_t* p = row + 1 + 3 * x;
      image.Pixels[static_cast<size_t>(y) * image.Width + x] =
          static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    }
  }
  return true;
}

// The EGA colours the CGA pictures use.
constexpr uint32_t Black = 0x000000, Blue = 0x0000AA, Green = 0x00AA00, Cyan = 0x00AAAA,
                   Red = 0xAA0000, Brown = 0xAA5500, Grey = 0xAAAAAA, Yellow = 0xFFFF55;

bool glyphSet(int32_t x, int32_t y) {  // "Hi" in glyph cells (1, 1) and (2, 1)
  if (y < 8 || y >= 16 || x < 8 || x >= 24) return false;
  const uint8_t ch = x < 16 ? 'H' : 'i';
  // The top bit is the leftmost pixel of a glyph row: x = 8 tests 80h and x = 15 tests 01h.
  return (VGAFont8x8[ch][y - 8] & (0x80 >> (x % 8))) != 0;
}
// The same rectangle as in glyphSet, needed apart from it because an unset glyph pixel must also
// replace the pattern beneath, with value 0.
bool inText(int32_t x, int32_t y) {
  return y >= 8 && y < 16 && x >= 8 && x < 24;
}

// The colour of mode pixel (x, y) of the picture.
uint32_t expected(int32_t picture, int32_t x, int32_t y) {
  switch (picture) {
    case 4:
    case 5: {
      // Palette 0 and a blue background; mode 05h shows cyan, red and grey whatever the palette.
      const uint32_t colours4[4] = {Blue, Green, Red, Brown};
      const uint32_t colours5[4] = {Blue, Cyan, Red, Grey};
      // Blocks of 40 x 50 pixels whose value rises by one to the right and downwards. At (100,
      // 100) it is (2 + 2) % 4 = 0, which the inverted square below turns into 3: brown in picture
      // 4, grey in picture 5.
      int32_t value = (x / 40 + y / 50) % 4;
      if (x >= 100 && x < 150 && y >= 100 && y < 150) value ^= 3;
      if (inText(x, y)) value = glyphSet(x, y) ? 3 : 0;
      return picture == 4 ? colours4[value] : colours5[value];
    }
    case 6: {
      // A checkerboard of 8 x 4 cells: (8, 0) gives 1, yellow, and (8, 4) gives 2 & 1 = 0, black.
      int32_t value = ((x / 8 + y / 4) & 1);
      if (inText(x, y)) value = glyphSet(x, y) ? 1 : 0;
      return value != 0 ? Yellow : Black;
    }
    default: {
      // Static, so the palette is built on the first call and not again for every pixel.
      static const std::array<TVMDacColour, 256> palette = defaultDacPalette();
      // Sixteen columns of 20 pixels by eight rows of 25 give values 0 to 127, so 255 can come
      // only from the border set next.
      int32_t value = x / 20 + 16 * (y / 25);
      if (x == 0 || x == 319 || y == 0 || y == 199) value = 255;
      if (inText(x, y)) value = glyphSet(x, y) ? 0x0F : 0;
      if (value == 255) return 0xFF8200;  // DAC 255 := (3Fh, 20h, 00h)
      const TVMDacColour c = palette[value];
      return static_cast<uint32_t>(dacTo8(c.Red)) << 16 | dacTo8(c.Green) << 8 | dacTo8(c.Blue);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vuvuve-graphics-check 4|5|6|13 SCREENSHOT.png\n");
    return 2;
  }
  const int32_t picture = std::atoi(argv[1]);
  const int32_t modeWidth = picture == 6 ? 640 : 320;
  TImage image;
  std::string error;
  if (!readPng(argv[2], image, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  if (image.Width != GraphicsFrameWidth || image.Height != GraphicsFrameHeight) {
    std::fprintf(stderr, "%s: %d x %d, not 640 x 400\n", argv[2], image.Width, image.Height);
    return 1;
  }
  int32_t wrong = 0;
  for (int32_t y = 0; y < image.Height; ++y)
    for (int32_t x = 0; x < image.Width; ++x) {
      // Picture 6 keeps x as it is; in the others two frame columns share a mode pixel, so x = 639
      // becomes 319. Rows are halved in every mode: 399 becomes 199.
      const int32_t mx = x * modeWidth / GraphicsFrameWidth, my = y / 2;
      const uint32_t want = expected(picture, mx, my);
      const uint32_t got = image.Pixels[static_cast<size_t>(y) * image.Width + x];
      if (got == want) continue;
      // Only the first five differences are printed, but counting goes on so that the summary
      // gives the full total.
      if (++wrong <= 5)
        std::fprintf(stderr, "frame (%d, %d), mode pixel (%d, %d): %06X, expected %06X\n", x, y, mx,
                     my, got, want);
    }
  if (wrong != 0) {
    std::fprintf(stderr, "%s: %d of %d pixels differ from picture %d\n", argv[2], wrong,
                 image.Width * image.Height, picture);
    return 1;
  }
  std::printf("%s: all %d pixels as picture %d defines\n", argv[2], image.Width * image.Height,
              picture);
  return 0;
}

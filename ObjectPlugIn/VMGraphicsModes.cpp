// Graphics memory as the card's services and the screen see it: pixel addressing of the CGA and
// VGA modes and of the 16-colour modes' planes, glyphs and scrolling drawn into them, the fonts,
// the DAC with its default palette and the mode sets' palettes, and the retrace timing read
// through port 3DAh.
#include "ObjectPlugIn/VMGraphicsModes.h"

#include <algorithm>

#include "ObjectPlugIn/VMFont8x14.h"
#include "ObjectPlugIn/VMFont8x16.h"
#include "ObjectPlugIn/VMFont8x8.h"
#include "ObjectPlugIn/VMPlanarMemory.h"
#include "VMMem.h"

namespace {
constexpr uint8_t XorBit = 0x80;

// Guest memory is written by the processor thread and read by the screen on the UI thread;
// the device side reaches it only through atomic views.
uint8_t loadGuest(const uint8_t* guest, uint32_t address) {
  return sharedGuest<uint8_t>(const_cast<uint8_t*>(guest), static_cast<int32_t>(address))
      .load(std::memory_order_relaxed);
}
void storeGuest(uint8_t* guest, uint32_t address, uint8_t value) {
  sharedGuest<uint8_t>(guest, static_cast<int32_t>(address))
      .store(value, std::memory_order_relaxed);
}

int32_t bitsPerPixel(const TVMVideoMode& mode) {
  switch (mode.Kind) {
    case TVMVideoKind::Cga4: return 2;
    case TVMVideoKind::Cga2:
    case TVMVideoKind::Planar: return 1;  // in each plane
    default: return 8;
  }
}

// The CGA modes and 13h keep their pixels in guest memory; text and planar modes have none there.
bool inGuestMemory(const TVMVideoMode& mode) {
  return isGraphics(mode) && !isPlanar(mode);
}

bool onScreen(const TVMVideoMode& mode, int32_t x, int32_t y) {
  return inGuestMemory(mode) && x >= 0 && y >= 0 && x < mode.Width && y < mode.Height;
}

// The character whose glyph in the `height`-line font is the cell's rows; 0 when none is.
uint8_t matchGlyph(const uint8_t* cell, int32_t height) {
  for (int32_t ch = 0; ch < 256; ++ch) {
    const uint8_t* rows = glyphRows(height, static_cast<uint8_t>(ch));
    if (rows != nullptr && std::equal(cell, cell + height, rows)) return static_cast<uint8_t>(ch);
  }
  return 0;
}

// Where pixel (x, y) lives: the linear address of its byte and the shift of its bits.
struct TPixelPlace {
  uint32_t Address;
  int32_t Shift;
  uint8_t Mask;
};
TPixelPlace pixelPlace(const TVMVideoMode& mode, int32_t x, int32_t y) {
  const int32_t bits = bitsPerPixel(mode);
  const int32_t perByte = 8 / bits;
  const uint32_t address = mode.Memory + lineOffset(mode, y) + x / perByte;
  // The leftmost pixel sits in the byte's highest bits.
  const int32_t shift = (perByte - 1 - x % perByte) * bits;
  return {address, shift, static_cast<uint8_t>(((1 << bits) - 1) << shift)};
}

// Lines y0 to y1 - 1 moved up or down by `shift`, each read before it is overwritten, and
// the lines left behind blanked: the order both kinds of graphics memory scroll in.
template <typename Copy, typename Blank>
void scrollLines(bool up, int32_t y0, int32_t y1, int32_t shift, const Copy& copyLine,
                 const Blank& blankLine) {
  if (up) {
    for (int32_t y = y0; y + shift < y1; ++y) copyLine(y + shift, y);
    for (int32_t y = std::max(y0, y1 - shift); y < y1; ++y) blankLine(y);
  } else {
    for (int32_t y = y1 - 1; y - shift >= y0; --y) copyLine(y - shift, y);
    for (int32_t y = y0; y < std::min(y1, y0 + shift); ++y) blankLine(y);
  }
}
}  // namespace

const TVMVideoMode* findVideoMode(uint8_t mode) {
  for (const TVMVideoMode& entry : VideoModes)
    if (entry.Mode == mode) return &entry;
  return nullptr;
}

std::string describeVideoMode(const TVMVideoMode& mode) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  const std::string number = {Hex[mode.Mode >> 4], Hex[mode.Mode & 15], 'h'};
  if (!isGraphics(mode))
    return "text mode " + number + ", " + std::to_string(mode.Columns) + " x " +
           std::to_string(mode.Rows);
  // Mode 0Fh is the monochrome display's: black, video, blinking and intensified video.
  const std::string colours =
      mode.Mode == 0x0F ? "monochrome" : std::to_string(mode.Colours) + " colours";
  return "graphics mode " + number + ", " + std::to_string(mode.Width) + " x " +
         std::to_string(mode.Height) + ", " + colours;
}

int32_t pixelsPerByte(const TVMVideoMode& mode) {
  return 8 / bitsPerPixel(mode);
}

int32_t lineBytes(const TVMVideoMode& mode) {
  return mode.Width / pixelsPerByte(mode);
}

int32_t lineOffset(const TVMVideoMode& mode, int32_t y) {
  if (mode.Kind == TVMVideoKind::Vga256 || isPlanar(mode)) return y * lineBytes(mode);
  return (y & 1) * CgaOddLines + (y >> 1) * lineBytes(mode);
}

uint8_t readPixel(const uint8_t* guest, const TVMVideoMode& mode, int32_t x, int32_t y) {
  if (!onScreen(mode, x, y)) return 0;
  const TPixelPlace place = pixelPlace(mode, x, y);
  return static_cast<uint8_t>((loadGuest(guest, place.Address) & place.Mask) >> place.Shift);
}

void writePixel(uint8_t* guest, const TVMVideoMode& mode, int32_t x, int32_t y, uint8_t colour) {
  if (!onScreen(mode, x, y)) return;
  const TPixelPlace place = pixelPlace(mode, x, y);
  if (mode.Kind == TVMVideoKind::Vga256) {
    storeGuest(guest, place.Address, colour);
    return;
  }
  const uint8_t old = loadGuest(guest, place.Address);
  const auto bits = static_cast<uint8_t>((colour << place.Shift) & place.Mask);
  const uint8_t value = (colour & XorBit) != 0 ? static_cast<uint8_t>(old ^ bits)
                                               : static_cast<uint8_t>((old & ~place.Mask) | bits);
  storeGuest(guest, place.Address, value);
}

void copyVideoLine(const uint8_t* guest, const TVMVideoMode& mode, int32_t y, uint8_t* out) {
  const uint32_t start = mode.Memory + lineOffset(mode, y);
  const int32_t bytes = lineBytes(mode);
  if (!inGuestMemory(mode)) {
    std::fill(out, out + bytes, 0);
    return;
  }
  // Lines start on 8-byte boundaries and are multiples of 8 bytes long (80 or 320).
  auto* memory = const_cast<uint8_t*>(guest);
  for (int32_t i = 0; i < bytes; i += 8) {
    const uint64_t word = sharedGuest<uint64_t>(memory, static_cast<int32_t>(start) + i)
                              .load(std::memory_order_relaxed);
    for (int32_t b = 0; b < 8; ++b) out[i + b] = static_cast<uint8_t>(word >> (8 * b));
  }
}

void clearVideoMemory(uint8_t* guest, const TVMVideoMode& mode) {
  if (isPlanar(mode)) return;
  // Every mode's memory starts on an 8-byte boundary and is a multiple of 8 bytes long.
  for (int32_t i = 0; i < mode.MemoryBytes; i += 8)
    sharedGuest<uint64_t>(guest, static_cast<int32_t>(mode.Memory) + i)
        .store(0, std::memory_order_relaxed);
}

// ---- Fonts ----------------------------------------------------------------------------------

const uint8_t* glyphRows(int32_t height, uint8_t ch) {
  switch (height) {
    case VGAGlyph8Size: return VGAFont8x8[ch];
    case VGAGlyph14Height: return VGAFont8x14[ch];
    case VGAFontHeight: return VGAFont8x16[ch];
    default: return nullptr;
  }
}

void storeFonts(uint8_t* guest) {
  const auto store = [guest](uint16_t offset, int32_t height) {
    const uint32_t base = FontSegment * 16u + offset;
    for (int32_t ch = 0; ch < 256; ++ch) {
      const uint8_t* rows = glyphRows(height, static_cast<uint8_t>(ch));
      for (int32_t y = 0; y < height; ++y) storeGuest(guest, base + ch * height + y, rows[y]);
    }
  };
  store(Font8x8Offset, VGAGlyph8Size);
  store(Font8x14Offset, VGAGlyph14Height);
  store(Font8x16Offset, VGAFontHeight);
}

// ---- Glyphs and scrolling in guest memory ---------------------------------------------------

void drawGlyph(uint8_t* guest, const TVMVideoMode& mode, int32_t column, int32_t row, uint8_t ch,
               uint8_t colour) {
  if (!inGuestMemory(mode)) return;
  const int32_t height = glyphHeight(mode);
  const uint8_t* glyph = glyphRows(height, ch);
  const bool cga = mode.Kind != TVMVideoKind::Vga256;
  const bool xorMode = cga && (colour & XorBit) != 0;
  const uint8_t foreground =
      cga ? static_cast<uint8_t>(colour & ((1 << bitsPerPixel(mode)) - 1)) : colour;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      const bool set = (glyph[y] & (0x80 >> x)) != 0;
      const int32_t px = column * 8 + x, py = row * height + y;
      if (xorMode) {
        if (set) writePixel(guest, mode, px, py, static_cast<uint8_t>(foreground | XorBit));
      } else {
        writePixel(guest, mode, px, py, set ? foreground : 0);
      }
    }
  }
}

uint8_t readGlyph(const uint8_t* guest, const TVMVideoMode& mode, int32_t column, int32_t row) {
  if (!inGuestMemory(mode)) return 0;
  const int32_t height = glyphHeight(mode);
  uint8_t cell[VGAFontHeight] = {};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < 8; ++x)
      if (readPixel(guest, mode, column * 8 + x, row * height + y) != 0)
        cell[y] = static_cast<uint8_t>(cell[y] | (0x80 >> x));
  return matchGlyph(cell, height);
}

void scrollGraphics(uint8_t* guest, const TVMVideoMode& mode, bool up, int32_t lines, int32_t left,
                    int32_t top, int32_t right, int32_t bottom, uint8_t fill) {
  if (!inGuestMemory(mode)) return;
  const int32_t height = glyphHeight(mode);
  right = std::min(right, mode.Columns - 1);
  bottom = std::min(bottom, mode.Rows - 1);
  if (left > right || top > bottom) return;
  const int32_t x0 = left * 8, x1 = (right + 1) * 8;
  const int32_t y0 = top * height, y1 = (bottom + 1) * height;
  const int32_t shift = (lines == 0 || lines > bottom - top) ? y1 - y0 : lines * height;
  // The fill is a plain colour, never XORed in.
  const uint8_t blank = mode.Kind == TVMVideoKind::Vga256
                            ? fill
                            : static_cast<uint8_t>(fill & ((1 << bitsPerPixel(mode)) - 1));
  auto copyLine = [&](int32_t from, int32_t to) {
    for (int32_t x = x0; x < x1; ++x)
      writePixel(guest, mode, x, to, readPixel(guest, mode, x, from));
  };
  auto blankLine = [&](int32_t y) {
    for (int32_t x = x0; x < x1; ++x) writePixel(guest, mode, x, y, blank);
  };
  scrollLines(up, y0, y1, shift, copyLine, blankLine);
}

// ---- The planes of the 16-colour modes ------------------------------------------------------

namespace {
bool onPlanarPage(const TVMVideoMode& mode, int32_t page) {
  return isPlanar(mode) && page >= 0 && page < mode.Pages;
}

bool onPlanarCell(const TVMVideoMode& mode, int32_t page, int32_t column, int32_t row) {
  return onPlanarPage(mode, page) && column >= 0 && row >= 0 && column < mode.Columns &&
         row < mode.Rows;
}

// The plane offset of the byte that holds pixel (x, y) of the page, which must be on it.
uint32_t planarOffset(const TVMVideoMode& mode, int32_t page, int32_t x, int32_t y) {
  return pageOffset(mode, page) + static_cast<uint32_t>(lineOffset(mode, y) + x / 8);
}

// A colour's bit for a plane, spread over a whole byte.
uint8_t planeFill(uint8_t colour, int32_t plane) {
  return ((colour >> plane) & 1) != 0 ? 0xFF : 0x00;
}
}  // namespace

uint32_t pageOffset(const TVMVideoMode& mode, int32_t page) {
  return static_cast<uint32_t>(page) * mode.PageBytes;
}

uint8_t readPixel(const TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page, int32_t x,
                  int32_t y) {
  if (!onPlanarPage(mode, page) || x < 0 || y < 0 || x >= mode.Width || y >= mode.Height) return 0;
  const uint32_t offset = planarOffset(mode, page, x, y);
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
  uint8_t colour = 0;
  for (int32_t plane = 0; plane < PlaneCount; ++plane)
    if ((planes.planeByte(plane, offset) & bit) != 0)
      colour = static_cast<uint8_t>(colour | 1 << plane);
  return colour;
}

void writePixel(TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page, int32_t x,
                int32_t y, uint8_t colour) {
  if (!onPlanarPage(mode, page) || x < 0 || y < 0 || x >= mode.Width || y >= mode.Height) return;
  const uint32_t offset = planarOffset(mode, page, x, y);
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
  const bool xorMode = (colour & XorBit) != 0;
  for (int32_t plane = 0; plane < PlaneCount; ++plane) {
    const uint8_t old = planes.planeByte(plane, offset);
    const uint8_t mine = planeFill(colour, plane) & bit;
    const uint8_t value =
        xorMode ? static_cast<uint8_t>(old ^ mine) : static_cast<uint8_t>((old & ~bit) | mine);
    if (value != old) planes.setPlaneByte(plane, offset, value);
  }
}

void drawGlyph(TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page, int32_t column,
               int32_t row, uint8_t ch, uint8_t colour) {
  if (!onPlanarCell(mode, page, column, row)) return;
  const int32_t height = glyphHeight(mode);
  const uint8_t* glyph = glyphRows(height, ch);
  const bool xorMode = (colour & XorBit) != 0;
  // One byte of each plane holds a glyph row: the cells are 8 pixels wide and byte aligned.
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t offset = planarOffset(mode, page, column * 8, row * height + y);
    for (int32_t plane = 0; plane < PlaneCount; ++plane) {
      const uint8_t mine = planeFill(colour, plane) & glyph[y];
      planes.setPlaneByte(
          plane, offset,
          xorMode ? static_cast<uint8_t>(planes.planeByte(plane, offset) ^ mine) : mine);
    }
  }
}

uint8_t readGlyph(const TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page,
                  int32_t column, int32_t row) {
  if (!onPlanarCell(mode, page, column, row)) return 0;
  const int32_t height = glyphHeight(mode);
  // A pixel is part of the glyph when it is not 0, whatever its colour.
  uint8_t cell[VGAFontHeight] = {};
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t offset = planarOffset(mode, page, column * 8, row * height + y);
    for (int32_t plane = 0; plane < PlaneCount; ++plane)
      cell[y] = static_cast<uint8_t>(cell[y] | planes.planeByte(plane, offset));
  }
  return matchGlyph(cell, height);
}

void scrollGraphics(TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page, bool up,
                    int32_t lines, int32_t left, int32_t top, int32_t right, int32_t bottom,
                    uint8_t fill) {
  if (!onPlanarPage(mode, page)) return;
  const int32_t height = glyphHeight(mode);
  right = std::min(right, mode.Columns - 1);
  bottom = std::min(bottom, mode.Rows - 1);
  if (left < 0 || top < 0 || left > right || top > bottom) return;
  const int32_t y0 = top * height, y1 = (bottom + 1) * height;
  const int32_t shift = (lines == 0 || lines > bottom - top) ? y1 - y0 : lines * height;
  // A glyph cell is one byte wide in each plane, so the window's lines move byte by byte.
  auto copyLine = [&](int32_t from, int32_t to) {
    const uint32_t source = planarOffset(mode, page, 0, from);
    const uint32_t target = planarOffset(mode, page, 0, to);
    for (int32_t plane = 0; plane < PlaneCount; ++plane)
      for (int32_t c = left; c <= right; ++c)
        planes.setPlaneByte(plane, target + c, planes.planeByte(plane, source + c));
  };
  auto blankLine = [&](int32_t y) {
    const uint32_t target = planarOffset(mode, page, 0, y);
    for (int32_t plane = 0; plane < PlaneCount; ++plane)
      for (int32_t c = left; c <= right; ++c)
        planes.setPlaneByte(plane, target + c, planeFill(fill, plane));
  };
  scrollLines(up, y0, y1, shift, copyLine, blankLine);
}

// ---- The default palette and the mode sets' palettes ----------------------------------------

namespace {
// The 16 CGA colours: each of red, green and blue at two thirds, the bright half (bit 3) adding
// one third to all three; brown (6) is dark yellow with its green halved.
TVMDacColour cgaColour(int32_t i) {
  const auto level = [i](int32_t bit) {
    return static_cast<uint8_t>(((i >> bit) & 1) * 0x2A + ((i >> 3) & 1) * 0x15);
  };
  if (i == 6) return {0x2A, 0x15, 0x00};
  return {level(2), level(1), level(0)};
}
}  // namespace

std::array<TVMDacColour, 64> egaDacColours() {
  std::array<TVMDacColour, 64> colours{};
  for (int32_t i = 0; i < 64; ++i) {
    const auto level = [i](int32_t bit) {
      return static_cast<uint8_t>(((i >> bit) & 1) * 0x2A + ((i >> (bit + 3)) & 1) * 0x15);
    };
    colours[i] = {level(2), level(1), level(0)};
  }
  return colours;
}

std::array<TVMDacColour, 64> cgaDacColours() {
  std::array<TVMDacColour, 64> colours{};
  for (int32_t i = 0; i < 64; ++i) colours[i] = cgaColour((i & 0x07) | ((i >> 1) & 0x08));
  return colours;
}

std::array<TVMDacColour, 64> monoDacColours() {
  std::array<TVMDacColour, 64> colours{};
  for (int32_t i = 0; i < 64; ++i) {
    const bool video = (i & 0x08) != 0, intense = (i & 0x10) != 0;
    const uint8_t level = video ? (intense ? 0x3F : 0x2A) : 0x00;
    colours[i] = {level, level, level};
  }
  return colours;
}

std::array<TVMDacColour, 256> defaultDacPalette() {
  std::array<TVMDacColour, 256> palette{};
  // 0-15, the CGA colours.
  for (int32_t i = 0; i < 16; ++i) palette[i] = cgaColour(i);
  // 16-31, sixteen greys from black to white.
  constexpr uint8_t Greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                 0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
  for (int32_t i = 0; i < 16; ++i) palette[16 + i] = {Greys[i], Greys[i], Greys[i]};
  // 32-247, nine rings of 24 hues: intensities 3Fh, 1Ch and 10h, each with the weakest
  // component at 0, at half the intensity and at five sevenths of it. Around a ring the
  // components step between weakest and strongest in four equal steps, rounded to the nearest
  // with halves down: blue, to magenta, red, yellow, green, cyan and back towards blue.
  constexpr int32_t Intensities[3] = {0x3F, 0x1C, 0x10};
  int32_t index = 32;
  for (const int32_t strong : Intensities) {
    const int32_t weakest[3] = {0, (strong * 2 + 1) / 4, strong * 5 / 7};
    for (const int32_t weak : weakest) {
      uint8_t level[5];
      for (int32_t k = 0; k < 5; ++k)
        level[k] = static_cast<uint8_t>((2 * (4 * weak + (strong - weak) * k) + 3) / 8);
      // (red, green, blue) as steps 0-4, six legs of four steps each.
      int32_t r = 0, g = 0, b = 4;
      int32_t* const legs[6] = {&r, &b, &g, &r, &b, &g};
      const int32_t direction[6] = {+1, -1, +1, -1, +1, -1};
      for (int32_t leg = 0; leg < 6; ++leg) {
        for (int32_t step = 0; step < 4; ++step) {
          palette[index++] = {level[r], level[g], level[b]};
          *legs[leg] += direction[leg];
        }
      }
    }
  }
  // 248-255 stay black.
  return palette;
}

// ---- DAC, palette registers, colour select --------------------------------------------------

namespace {
uint32_t packDac(TVMDacColour c) {
  return static_cast<uint32_t>((c.Red & 0x3F) << 16 | (c.Green & 0x3F) << 8 | (c.Blue & 0x3F));
}
}  // namespace

TVMVideoPalette::TVMVideoPalette() {
  reset(0x30);
}

void TVMVideoPalette::reset(uint8_t colourSelect) {
  const std::array<TVMDacColour, 256> palette = defaultDacPalette();
  for (size_t i = 0; i < palette.size(); ++i)
    FDac[i].store(packDac(palette[i]), std::memory_order_relaxed);
  for (size_t i = 0; i < 16; ++i)
    FPaletteRegisters[i].store(static_cast<uint8_t>(i), std::memory_order_relaxed);
  FPaletteRegisters[16].store(0, std::memory_order_relaxed);
  FColourSelect.store(colourSelect, std::memory_order_relaxed);
  FWriteIndex = FReadIndex = 0;
  FWriteComponent = FReadComponent = 0;
  FReading = false;
  changed();
}

void TVMVideoPalette::writeDacWriteIndex(uint8_t index) {
  FWriteIndex = index;
  FWriteComponent = 0;
  FReading = false;
}

void TVMVideoPalette::writeDacReadIndex(uint8_t index) {
  FReadIndex = index;
  FReadComponent = 0;
  FReading = true;
}

void TVMVideoPalette::writeDacData(uint8_t value) {
  value &= 0x3F;
  switch (FWriteComponent) {
    case 0: FPending.Red = value; break;
    case 1: FPending.Green = value; break;
    default: FPending.Blue = value; break;
  }
  if (++FWriteComponent < 3) return;
  FWriteComponent = 0;
  setDac(FWriteIndex++, FPending);
}

uint8_t TVMVideoPalette::readDacData() {
  const TVMDacColour colour = dac(FReadIndex);
  const uint8_t value = FReadComponent == 0   ? colour.Red
                        : FReadComponent == 1 ? colour.Green
                                              : colour.Blue;
  if (++FReadComponent == 3) {
    FReadComponent = 0;
    ++FReadIndex;
  }
  return value;
}

uint8_t TVMVideoPalette::dacState() const {
  return FReading ? 3 : 0;
}

void TVMVideoPalette::setDac(uint8_t index, TVMDacColour colour) {
  FDac[index].store(packDac(colour), std::memory_order_relaxed);
  changed();
}

TVMDacColour TVMVideoPalette::dac(uint8_t index) const {
  const uint32_t packed = FDac[index].load(std::memory_order_relaxed);
  return {static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 8),
          static_cast<uint8_t>(packed)};
}

void TVMVideoPalette::setPaletteRegister(uint8_t index, uint8_t value) {
  if (index >= FPaletteRegisters.size()) return;
  FPaletteRegisters[index].store(value, std::memory_order_relaxed);
  changed();
}

uint8_t TVMVideoPalette::paletteRegister(uint8_t index) const {
  if (index >= FPaletteRegisters.size()) return 0;
  return FPaletteRegisters[index].load(std::memory_order_relaxed);
}

void TVMVideoPalette::setColourSelect(uint8_t value) {
  FColourSelect.store(value, std::memory_order_relaxed);
  changed();
}

uint32_t TVMVideoPalette::dacRgb(uint8_t index) const {
  const TVMDacColour c = dac(index);
  return static_cast<uint32_t>(dacTo8(c.Red)) << 16 | static_cast<uint32_t>(dacTo8(c.Green)) << 8 |
         dacTo8(c.Blue);
}

void TVMVideoPalette::pixelColours(const TVMVideoMode& mode, std::array<uint32_t, 256>& out) const {
  // CGA pixel values pick one of the 16 EGA colours, which the palette registers send to
  // DAC entries (0-15 by default).
  const auto ega = [this](int32_t colour) { return dacRgb(paletteRegister(colour & 0x0F)); };
  const uint8_t select = colourSelect();
  switch (mode.Kind) {
    case TVMVideoKind::Cga4: {
      // Colour select: bits 0-3 background, bit 4 bright foregrounds, bit 5 palette 1 (cyan,
      // magenta, white) instead of 0 (green, red, brown). Mode 05h, colour burst off, shows
      // cyan, red and white.
      static constexpr uint8_t Palettes[3][3] = {{2, 4, 6}, {3, 5, 7}, {3, 4, 7}};
      const int32_t which = mode.Mode == 0x05 ? 2 : (select >> 5) & 1;
      const int32_t bright = (select & 0x10) != 0 ? 8 : 0;
      out[0] = ega(select & 0x0F);
      for (int32_t v = 1; v < 4; ++v) out[v] = ega(Palettes[which][v - 1] + bright);
      break;
    }
    case TVMVideoKind::Cga2:  // black, and the colour select's low four bits
      out[0] = ega(0);
      out[1] = ega(select & 0x0F);
      break;
    case TVMVideoKind::Vga256:
      for (int32_t v = 0; v < 256; ++v) out[v] = dacRgb(static_cast<uint8_t>(v));
      break;
    case TVMVideoKind::Planar:
      for (int32_t v = 0; v < 16; ++v)
        out[v] = dacRgb(paletteRegister(static_cast<uint8_t>(v)) & 0x3F);
      break;
    case TVMVideoKind::Text: break;
  }
}

// ---- Input status 1 -------------------------------------------------------------------------

uint8_t vgaInputStatus(int64_t nanoseconds) {
  const int64_t inFrame = nanoseconds % VgaFrameNanoseconds;
  const int64_t lineTime = inFrame * VgaFrameLines;  // in frame/line units
  const int64_t line = lineTime / VgaFrameNanoseconds;
  const int64_t inLine = lineTime % VgaFrameNanoseconds;
  const bool retrace = line >= VgaShownLines;
  const bool horizontalBlank = inLine * 5 >= VgaFrameNanoseconds * 4;
  return static_cast<uint8_t>((retrace ? 0x08 : 0) | (retrace || horizontalBlank ? 0x01 : 0));
}

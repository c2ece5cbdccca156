// The video card's graphics side: the table of display modes, pixel access in CGA (interleaved),
// VGA 256-colour memory and the 16-colour modes' planes, glyphs in the 8x8, 8x14 and 8x16 fonts
// and scrolling drawn into them, the colour DAC with the palettes a mode set loads, the CGA colour
// select and the input status of port 3DAh.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

class TVMPlanarMemory;

enum class TVMVideoKind : uint8_t {
  Text,    // character cells at B800:0000
  Cga4,    // 320 x 200, 2 bits a pixel, even lines then odd lines 2000h further
  Cga2,    // 640 x 200, 1 bit a pixel, interleaved the same way
  Vga256,  // 320 x 200, one byte a pixel, linear at A000:0000
  Planar,  // EGA/VGA 16-colour modes: four planes behind A000:0000, one bit a pixel in each
};

struct TVMVideoMode {
  uint8_t Mode;
  TVMVideoKind Kind;
  int32_t Columns;  // text columns; in graphics modes, glyph cells 8 pixels wide
  int32_t Rows;
  int32_t Width;  // pixels (graphics modes; 0 in text modes)
  int32_t Height;
  int32_t Colours;      // colours a pixel can show (16 in text modes: the attribute's)
  uint32_t Memory;      // linear address of the mode's memory
  int32_t MemoryBytes;  // what a mode set clears; planar modes: the window onto the planes
  int32_t Pages;        // display pages
  uint16_t PageBytes;   // the data area's page size: from one page to the next (planar: in a plane)
  int32_t GlyphHeight;  // pixel lines of a character: the font drawn with, the data area's height
  uint8_t ColourSelect;  // CGA colour select after the mode set
};

constexpr uint32_t CgaMemory = 0xB8000;
constexpr uint32_t VgaMemory = 0xA0000;
constexpr int32_t CgaOddLines = 0x2000;  // offset of the odd lines' bank

// Every mode the card knows; a mode not here is refused.
// clang-format off
inline constexpr TVMVideoMode VideoModes[] = {
//   mode  kind                  cols rows width height colours memory     bytes    pages page    glyph select
    {0x00, TVMVideoKind::Text,   40,  25,   0,    0,    16,     CgaMemory, 0x8000,  8,    2000,   16,   0x30},
    {0x01, TVMVideoKind::Text,   40,  25,   0,    0,    16,     CgaMemory, 0x8000,  8,    2000,   16,   0x30},
    {0x02, TVMVideoKind::Text,   80,  25,   0,    0,    16,     CgaMemory, 0x8000,  8,    4000,   16,   0x30},
    {0x03, TVMVideoKind::Text,   80,  25,   0,    0,    16,     CgaMemory, 0x8000,  8,    4000,   16,   0x30},
    {0x04, TVMVideoKind::Cga4,   40,  25,   320,  200,  4,      CgaMemory, 0x4000,  1,    0x4000, 8,    0x30},
    {0x05, TVMVideoKind::Cga4,   40,  25,   320,  200,  4,      CgaMemory, 0x4000,  1,    0x4000, 8,    0x30},
    {0x06, TVMVideoKind::Cga2,   80,  25,   640,  200,  2,      CgaMemory, 0x4000,  1,    0x4000, 8,    0x3F},
    {0x07, TVMVideoKind::Text,   80,  25,   0,    0,    16,     CgaMemory, 0x8000,  8,    4000,   16,   0x30},
    {0x0D, TVMVideoKind::Planar, 40,  25,   320,  200,  16,     VgaMemory, 0x10000, 8,    0x2000, 8,    0x30},
    {0x0E, TVMVideoKind::Planar, 80,  25,   640,  200,  16,     VgaMemory, 0x10000, 4,    0x4000, 8,    0x30},
    {0x0F, TVMVideoKind::Planar, 80,  25,   640,  350,  4,      VgaMemory, 0x10000, 2,    0x8000, 14,   0x30},
    {0x10, TVMVideoKind::Planar, 80,  25,   640,  350,  16,     VgaMemory, 0x10000, 2,    0x8000, 14,   0x30},
    {0x11, TVMVideoKind::Planar, 80,  30,   640,  480,  2,      VgaMemory, 0x10000, 1,    0xA000, 16,   0x30},
    {0x12, TVMVideoKind::Planar, 80,  30,   640,  480,  16,     VgaMemory, 0x10000, 1,    0xA000, 16,   0x30},
    {0x13, TVMVideoKind::Vga256, 40,  25,   320,  200,  256,    VgaMemory, 0x10000, 1,    0xFA00, 8,    0x30},
};
// clang-format on

// The table entry of a mode number (AL bit 7 already taken off); null if there is none.
const TVMVideoMode* findVideoMode(uint8_t mode);
inline bool isGraphics(const TVMVideoMode& mode) {
  return mode.Kind != TVMVideoKind::Text;
}
inline bool isPlanar(const TVMVideoMode& mode) {
  return mode.Kind == TVMVideoKind::Planar;
}
// The mode in words, as the headless front end prints it in place of text rows:
// "graphics mode 13h, 320 x 200, 256 colours".
std::string describeVideoMode(const TVMVideoMode& mode);

// Graphics frames are shown at this size whatever the mode: every pixel doubled in height,
// and in the 320-pixel modes doubled in width too.
constexpr int32_t GraphicsFrameWidth = 640;
constexpr int32_t GraphicsFrameHeight = 400;

// Pixel access in the memory of the CGA modes and of 13h. `guest` is the base of guest memory;
// coordinates outside the mode read 0 and write nothing, and so does every pixel of a text or a
// planar mode (whose pixels are not in guest memory). All accesses go through atomic views of
// guest memory, because the screen reads the same bytes on the UI thread.

// Pixels a byte holds; in planar modes, in each plane.
int32_t pixelsPerByte(const TVMVideoMode& mode);
// Offset from the mode's memory (planar: from the page's start in a plane) of the byte that
// holds the first pixel of line y.
int32_t lineOffset(const TVMVideoMode& mode, int32_t y);
int32_t lineBytes(const TVMVideoMode& mode);
uint8_t readPixel(const uint8_t* guest, const TVMVideoMode& mode, int32_t x, int32_t y);
// In the CGA modes bit 7 of the colour XORs the pixel with the colour's low bits.
void writePixel(uint8_t* guest, const TVMVideoMode& mode, int32_t x, int32_t y, uint8_t colour);
// Copies the bytes of line y of the mode's memory to `out` (lineBytes of them): the one read of
// graphics memory that races, by design, with the guest's own plain writes.
void copyVideoLine(const uint8_t* guest, const TVMVideoMode& mode, int32_t y, uint8_t* out);

// Fills the memory a mode set clears (MemoryBytes from the mode's start) with zeros; planar
// modes clear their planes instead (TVMPlanarMemory::clearPlanes).
void clearVideoMemory(uint8_t* guest, const TVMVideoMode& mode);

// ---- Fonts ----------------------------------------------------------------------------------

// The pixel lines of the mode's characters: the font its glyphs are drawn in (8 in the 200-line
// graphics modes, 14 in the 350-line ones, 16 in the 480-line ones and in text modes).
inline int32_t glyphHeight(const TVMVideoMode& mode) {
  return mode.GlyphHeight;
}
// The `height` rows of character `ch` in the 8x8, 8x14 or 8x16 font, one byte a pixel row, bit 7
// the leftmost pixel; null for any other height.
const uint8_t* glyphRows(int32_t height, uint8_t ch);

// The fonts as a video BIOS keeps them in its ROM, all 256 characters of each; INT 10h 1130h
// points at them (BH = 3 the 8x8 font, 4 its upper half, 2 the 8x14 font, 6 the 8x16 font).
constexpr uint16_t FontSegment = 0xC000;
constexpr uint16_t Font8x8Offset = 0x0000;
constexpr uint16_t Font8x8UpperOffset = Font8x8Offset + 128 * 8;
constexpr uint16_t Font8x14Offset = Font8x8Offset + 256 * 8;
constexpr uint16_t Font8x16Offset = Font8x14Offset + 256 * 14;
void storeFonts(uint8_t* guest);

// ---- Glyphs and scrolling in the CGA modes and 13h ------------------------------------------

// Draws character `ch` of the 8x8 font in glyph cell (column, row). CGA modes: set pixels get
// the colour's low bits, clear ones 0; with bit 7 both are XORed in instead (clear ones stay).
// 13h: set pixels get the colour index, clear ones 0.
void drawGlyph(uint8_t* guest, const TVMVideoMode& mode, int32_t column, int32_t row, uint8_t ch,
               uint8_t colour);
// The character whose glyph matches the cell's non-zero pixels; 0 when none does.
uint8_t readGlyph(const uint8_t* guest, const TVMVideoMode& mode, int32_t column, int32_t row);
// Scrolls the glyph-cell window (left, top) to (right, bottom), both included, by `lines` glyph
// rows (8 pixel lines each), up or down; the freed rows get colour `fill`. A count of 0 or one
// reaching the window's height blanks the whole window. The window is cut to the screen.
void scrollGraphics(uint8_t* guest, const TVMVideoMode& mode, bool up, int32_t lines, int32_t left,
                    int32_t top, int32_t right, int32_t bottom, uint8_t fill);

// ---- Pixels, glyphs and scrolling in the planar modes ---------------------------------------

// The same services on display page `page` of a planar mode, in the planes themselves: bit p of a
// colour is the pixel's bit in plane p. They read and write plane bytes straight, so they neither
// depend on nor disturb the registers or latches the guest set up. A page, pixel or cell off the
// mode reads 0 and writes nothing. Glyphs are in the mode's font (glyphHeight), and scrolling
// moves rows of glyphHeight pixel lines.
// Where page `page` starts in each plane.
uint32_t pageOffset(const TVMVideoMode& mode, int32_t page);
uint8_t readPixel(const TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page, int32_t x,
                  int32_t y);
// Bit 7 of the colour XORs its low four bits into the pixel.
void writePixel(TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page, int32_t x,
                int32_t y, uint8_t colour);
// Set pixels get the colour, clear ones 0; with bit 7 the colour is XORed into the set pixels
// and the clear ones stay.
void drawGlyph(TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page, int32_t column,
               int32_t row, uint8_t ch, uint8_t colour);
uint8_t readGlyph(const TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page,
                  int32_t column, int32_t row);
// The fill is a plain colour, never XORed in.
void scrollGraphics(TVMPlanarMemory& planes, const TVMVideoMode& mode, int32_t page, bool up,
                    int32_t lines, int32_t left, int32_t top, int32_t right, int32_t bottom,
                    uint8_t fill);

// A colour as the DAC holds it: 6 bits of red, green and blue.
struct TVMDacColour {
  uint8_t Red = 0, Green = 0, Blue = 0;
  bool operator==(const TVMDacColour&) const = default;
};
// The standard VGA 256-colour palette: the 16 EGA colours, 16 greys, nine 24-step hue rings
// (three intensities, each at three saturations), then 8 black entries.
std::array<TVMDacColour, 256> defaultDacPalette();
// The 64 DAC entries a VGA BIOS loads for the 16-colour modes, the rest of the DAC black:
// the EGA's 64 colours, an entry's bits 0-2 the blue, green and red at two thirds and bits 3-5
// the same at one third (350- and 480-line modes);
std::array<TVMDacColour, 64> egaDacColours();
// the CGA's 16 colours, bits 0-2 blue, green and red, bit 4 the intensity, bits 3 and 5 ignored
// (200-line modes);
std::array<TVMDacColour, 64> cgaDacColours();
// the monochrome shades, bit 3 the video and bit 4 the intensity (mode 0Fh).
std::array<TVMDacColour, 64> monoDacColours();
// 6-bit component to 8 bits, so that 3Fh becomes FFh.
constexpr uint8_t dacTo8(uint8_t value) {
  return static_cast<uint8_t>(((value & 0x3F) << 2) | ((value & 0x3F) >> 4));
}

// The palette side of the card: DAC, attribute-controller palette registers and the CGA colour
// select. The processor thread changes it (ports, INT 10h); the screen reads it on the UI
// thread and redraws the whole frame when `version` moved.
class TVMVideoPalette {
 public:
  TVMVideoPalette();

  // Default DAC, identity palette registers, border 0, DAC indexes 0; colour select as given.
  void reset(uint8_t colourSelect);

  // DAC ports: 3C8h write index, 3C7h read index (write) or DAC state (read), 3C9h data: three
  // 6-bit components, red first; after the third the index moves to the next entry.
  void writeDacWriteIndex(uint8_t index);
  void writeDacReadIndex(uint8_t index);
  void writeDacData(uint8_t value);
  uint8_t readDacData();
  uint8_t dacState() const;  // 0: last index set was a write index; 3: a read index
  uint8_t dacWriteIndex() const { return FWriteIndex; }

  void setDac(uint8_t index, TVMDacColour colour);
  TVMDacColour dac(uint8_t index) const;
  // 16 palette registers and the border (overscan) colour at index 16.
  void setPaletteRegister(uint8_t index, uint8_t value);
  uint8_t paletteRegister(uint8_t index) const;
  void setColourSelect(uint8_t value);
  uint8_t colourSelect() const { return FColourSelect.load(std::memory_order_relaxed); }

  // The colours of a graphics mode's pixel values as 0x00RRGGBB: 4 for Cga4, 2 for Cga2, 256
  // for Vga256, 16 for Planar (the DAC entries of the palette registers, before the plane
  // enable and the attribute colour select, which the planes' registers hold). UI thread.
  void pixelColours(const TVMVideoMode& mode, std::array<uint32_t, 256>& out) const;
  uint32_t version() const { return FVersion.load(std::memory_order_acquire); }

 private:
  void changed() { FVersion.fetch_add(1, std::memory_order_release); }
  uint32_t dacRgb(uint8_t index) const;

  std::array<std::atomic<uint32_t>, 256> FDac;  // 6-bit components packed as 00RRGGBB bytes
  std::array<std::atomic<uint8_t>, 17> FPaletteRegisters;
  std::atomic<uint8_t> FColourSelect{0x30};
  std::atomic<uint32_t> FVersion{0};
  // DAC port state: processor thread only.
  uint8_t FWriteIndex = 0;
  uint8_t FReadIndex = 0;
  uint8_t FWriteComponent = 0;
  uint8_t FReadComponent = 0;
  TVMDacColour FPending;
  bool FReading = false;
};

// Port 3DAh, input status 1, at a machine time (nanoseconds): a 70 Hz frame of 449
// lines, 400 shown. Bit 3: vertical retrace (the lines below the picture). Bit 0: display
// disabled (the retrace or the blank last fifth of every line).
constexpr int64_t VgaFrameNanoseconds = 1000000000 / 70;
constexpr int32_t VgaFrameLines = 449;
constexpr int32_t VgaShownLines = 400;
uint8_t vgaInputStatus(int64_t nanoseconds);

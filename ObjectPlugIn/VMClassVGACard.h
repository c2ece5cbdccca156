// TVMVGACard: the video adapter. Serves INT 10h, owns the 8 text pages at B800:0000 and the
// graphics modes' memory (CGA at B800:0000, 256 colours at A000:0000, the 16-colour modes' planes
// behind A000:0000), and answers the DAC, status, CGA colour-select and EGA/VGA register ports.
// The screen reads the active text page through getCharAt/getAttributeAt, and graphics memory,
// FPalette and FPlanes directly.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "ObjectPlugIn/VMGraphicsModes.h"
#include "ObjectPlugIn/VMPicture.h"
#include "ObjectPlugIn/VMPlanarMemory.h"
#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

class TVMScreen;

struct TVMCursor {
  int32_t Column = 0;
  int32_t Row = 0;
  int32_t StartLine = 0;  // first scan line of the cursor block, 0 to 15
  int32_t EndLine = 0;    // last scan line
};

constexpr int32_t VGAPageCount = 8;
constexpr int32_t VGACellWidth = 10;   // pixels
constexpr int32_t VGACellHeight = 16;  // pixels
constexpr uint32_t VGAVideoMemory = 0xB8000;
// Video memory, B800:0000 to B800:7FFF: the 8 pages of every text mode fit in it, and no
// access of the card reaches past it.
constexpr int32_t VGAVideoBytes = 0x8000;

// BIOS data-area fields the card keeps current.
constexpr int32_t VGAModeAddr = 0x449;        // byte: display mode
constexpr int32_t VGAColumnsAddr = 0x44A;     // word: text columns
constexpr int32_t VGAPageSizeAddr = 0x44C;    // word: bytes per page
constexpr int32_t VGAPageOffsetAddr = 0x44E;  // word: offset of the active page
constexpr int32_t VGACursorPosAddr = 0x450;   // words: + 2 × page, row high, column low
constexpr int32_t VGACursorTypeAddr = 0x460;  // word: start line high, end line low
constexpr int32_t VGAActivePageAddr = 0x462;  // byte
constexpr int32_t VGACrtcPortAddr = 0x463;    // word: the CRTC's index port
constexpr int32_t VGARowsAddr = 0x484;        // byte: text rows − 1
constexpr int32_t VGACharHeightAddr = 0x485;  // word: pixel lines of a character
constexpr int32_t VGAModeInfoAddr = 0x487;    // byte: bit 7 memory kept by the last mode set
constexpr int32_t VGASwitchesAddr = 0x488;    // byte: feature bits high, configuration switches low

constexpr int32_t VGAColourSelectAddr = 0x466;  // byte: CGA colour select, as on port 3D9h

// Ports the card answers.
constexpr uint16_t VGADacReadIndexPort = 0x3C7;   // write: read index; read: DAC state
constexpr uint16_t VGADacWriteIndexPort = 0x3C8;  // write index (reads back)
constexpr uint16_t VGADacDataPort = 0x3C9;        // R, G, B in turn
constexpr uint16_t VGAColourSelectPort = 0x3D9;   // CGA colour select (write only)
constexpr uint16_t VGAInputStatusPort = 0x3DA;    // retrace and display enable (read only)

class TVMVGACard : public TVMDevice, public TVMPortDevice {
 public:
  TVMVGACard();

  // Links card and screen both ways; called before the card is attached to the board.
  void setScreen(TVMScreen* screen);

  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;
  bool readPort(uint16_t port, uint8_t& value) override;
  void writePort(uint16_t port, uint8_t value) override;

  // Cells of the active page, read by the screen on the UI thread; 0 outside the page.
  uint8_t getCharAt(int32_t column, int32_t row) const;
  uint8_t getAttributeAt(int32_t column, int32_t row) const;
  // The cursor of a page (0 to 7), read whole; safe from the UI thread. A page of 8 or
  // more reads as an all-zero cursor.
  TVMCursor getCursor(uint8_t page) const;
  // Any thread: the picture as it stands now into `picture`, which keeps what the last take
  // into it found, so that only what changed is converted again and its generation moves on
  // only when something did.
  void takePicture(TVMPicture& picture) const;

  // Fields the screen reads from the UI thread while the processor thread changes them.
  std::atomic<uint8_t> FDisplayMode{0};
  std::atomic<bool> FReady{false};
  uint8_t* FVideoMemory = nullptr;
  std::atomic<uint8_t> FActivePage{0};
  std::atomic<int32_t> FColumns{80};
  std::atomic<int32_t> FRows{25};
  std::atomic<uint32_t> FServiceCount{0};
  TVMScreen* FVMScreen = nullptr;
  // DAC, palette registers and colour select; the screen reads them on the UI thread.
  TVMVideoPalette FPalette;
  // The four planes of the 16-colour modes and the registers that steer them.
  TVMPlanarMemory FPlanes{&FPalette};

 private:
  // One atomic word per cursor field, so a repaint never reads a torn value.
  struct TAtomicCursor {
    std::atomic<int32_t> Column{0}, Row{0}, StartLine{0}, EndLine{0};
  };

  // AL of service 00h: the mode, and in bit 7 "keep video memory". Returns false (the
  // failure: reported, processor halted) for a mode not in the table.
  bool setDispalyMode(uint8_t modeByte);
  // The attribute controller and the DAC as a mode set loads them.
  void loadAttributes(const TVMVideoMode& mode);
  void clearPage();
  // What happens after a character is written in the last cell of the page.
  enum class TAtLastCell { Stay, WrapAndScroll };
  void writeString(const std::string& text, uint8_t attribute, int32_t column, int32_t row,
                   uint8_t page, TAtLastCell atLastCell);
  // One character in a cell of a page: a text cell, or its glyph in the colour `attribute`.
  void putCharacter(uint8_t ch, uint8_t attribute, int32_t column, int32_t row, uint8_t page);
  void scrollPageUp(uint8_t page);
  void scrollWindow(bool up);
  // The current mode's table entry; processor thread. The CGA modes and 13h draw on one page;
  // the planar modes have the table's pages, text modes 8.
  bool inGraphics() const { return isGraphics(*FMode); }
  bool inPlanar() const { return isPlanar(*FMode); }
  bool isPage(uint8_t page) const { return page < (inPlanar() ? FMode->Pages : VGAPageCount); }
  void serveColourRegisters();  // AH = 10h
  void setColourSelect(uint8_t value);
  void setCursorPosition(uint8_t page, int32_t column, int32_t row);
  // The CRTC's start address: where the active page begins, in plane bytes (planar modes) or
  // in character cells (text modes).
  void setCrtcStart(uint16_t start);
  // Text modes: the CRTC's cursor location follows the active page's cursor, and a guest's
  // write of the CRTC's cursor registers moves or reshapes the cursor.
  void showCursorInCrtc();
  void followCrtcCursor();
  // Mode, columns, page size, active page and its offset, CRTC port, rows − 1, character
  // height and switches into the data area.
  void writeDataArea();
  bool onPage(int32_t column, int32_t row) const;

  // Video memory is read by the screen on the UI thread: every access of the card goes
  // through these byte-wide atomic views (offsets from B800:0000). An offset outside video
  // memory reads 0 and writes nothing.
  uint8_t videoByte(int32_t offset) const;
  uint8_t activeCellByte(int32_t column, int32_t row, int32_t which) const;
  void setVideoByte(int32_t offset, uint8_t value);
  // Block moves for scrolling and clearing, eight bytes at a time where they line up.
  void copyVideo(int32_t to, int32_t from, int32_t bytes);
  void fillVideo(int32_t to, int32_t bytes);
  int32_t cellOffset(int32_t page, int32_t column, int32_t row) const;

  std::array<TAtomicCursor, VGAPageCount> FCursors;
  const TVMVideoMode* FMode = findVideoMode(0x03);
};

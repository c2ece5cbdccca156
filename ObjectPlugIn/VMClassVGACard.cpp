// The video card's INT 10h services: text and graphics modes, cursors, teletype and string
// output and window scrolling, pixels, palettes and the DAC, all by editing guest memory; and
// the card's ports. Every cell or pixel a service reads or writes lies on the screen,
// whatever cursor, window or count the guest passes.
#include "ObjectPlugIn/VMClassVGACard.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMMem.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "VMClassMainBoard.h"

namespace {
constexpr uint8_t BlankChar = 0x20;
constexpr uint8_t PlainAttribute = 0x0F;  // service 0Ah: bright white on black
constexpr const char* UnhandledModeText = "setDispalyMode Unhandle the Display mode";

constexpr uint8_t KeepMemoryBit = 0x80;    // AL bit 7 of service 00h
constexpr int32_t PaletteBlockBytes = 17;  // service 1002h: 16 palette registers and the border

// Page numbers come from guest registers. A page of 8 or more has neither cells nor a
// cursor record, so every service that is given one leaves everything as it was, except
// teletype output, which writes to the active page then.
bool isPage(uint8_t page) {
  return page < VGAPageCount;
}
}  // namespace

TVMVGACard::TVMVGACard() {
  FName = "VMVGACard";
}

void TVMVGACard::setScreen(TVMScreen* screen) {
  FVMScreen = screen;
  if (screen != nullptr) screen->FVMVGACard = this;
}

void TVMVGACard::initDevice() {
  FActivePage.store(0);
  FVideoMemory = FVMMemory + VGAVideoMemory;
  for (TAtomicCursor& cursor : FCursors) {
    cursor.Column.store(0);
    cursor.Row.store(0);
    cursor.StartLine.store(0);
    cursor.EndLine.store(0);
  }
  FCursors[0].Row.store(5);
  FCursors[0].StartLine.store(6);
  FCursors[0].EndLine.store(7);
  FMode = findVideoMode(0x03);
  FPalette.reset(FMode->ColourSelect);
  storeFont8x8(FVMMemory);
  FVMMainBoard->claimPorts(this, {VGADacReadIndexPort, VGADacWriteIndexPort, VGADacDataPort,
                                  VGAColourSelectPort, VGAInputStatusPort});
  if (FVMScreen != nullptr) {
    FVMScreen->FGuestMemory = FVMMemory;
    FVMScreen->FVMPalette = &FPalette;
  }
  FColumns.store(80);
  FRows.store(25);
  if (FVMScreen != nullptr) FVMScreen->setTextMode(VGACellWidth, VGACellHeight);
  FDisplayMode.store(3);
  FServiceCount.store(0);
  for (int32_t i = 0; i < 4096; ++i) setVideoByte(i, 0);
  writeDataArea();
  FReady.store(true, std::memory_order_release);
}

void TVMVGACard::getINTs(TArrINT& list) {
  list = {0x10};
}

void TVMVGACard::serveINT(uint8_t /*vector*/) {
  TVMRegister& r = FVMCPU->FVMRegister;
  switch (r.ah) {
    case 0x00:  // set display mode
      if (!setDispalyMode(r.al)) return;
      break;
    case 0x01:  // set cursor shape
      for (TAtomicCursor& cursor : FCursors) {
        cursor.StartLine.store(r.ch & 0x0F);
        cursor.EndLine.store(r.cl & 0x0F);
      }
      FVMMainBoard->writeWord(VGACursorTypeAddr, r.cx);
      break;
    case 0x02:  // set cursor position
      if (isPage(r.bh)) setCursorPosition(r.bh, r.dl, r.dh);
      break;
    case 0x03:  // get cursor position and shape
      if (isPage(r.bh)) {
        const TVMCursor cursor = getCursor(r.bh);
        r.ch = static_cast<uint8_t>(cursor.StartLine);
        r.cl = static_cast<uint8_t>(cursor.EndLine);
        r.dh = static_cast<uint8_t>(cursor.Row);
        r.dl = static_cast<uint8_t>(cursor.Column);
      }
      break;
    case 0x05:  // select active page
      if (isPage(r.al)) {
        FActivePage.store(r.al);
        writeDataArea();
      }
      break;
    case 0x06:  // scroll window up
      scrollWindow(true);
      break;
    case 0x07:  // scroll window down
      scrollWindow(false);
      break;
    case 0x08:  // read character and attribute at cursor; off the page both read as 0
      // In a graphics mode: the character whose glyph the cell shows, on the one page.
      if (inGraphics()) {
        const TVMCursor cursor = getCursor(0);
        r.al = readGlyph(FVMMemory, *FMode, cursor.Column, cursor.Row);
        r.ah = 0;
      } else if (isPage(r.bh)) {
        const TVMCursor cursor = getCursor(r.bh);
        const bool on = onPage(cursor.Column, cursor.Row);
        const int32_t offset = on ? cellOffset(r.bh, cursor.Column, cursor.Row) : 0;
        r.al = on ? videoByte(offset) : 0;
        r.ah = on ? videoByte(offset + 1) : 0;
      }
      break;
    case 0x09:  // write character and attribute
    case 0x0A:  // write character (attribute 0Fh)
      // In a graphics mode, on the one page, BL is the colour for both services.
      if (inGraphics()) {
        const TVMCursor cursor = getCursor(0);
        writeString(std::string(r.cx, static_cast<char>(r.al)), r.bl, cursor.Column, cursor.Row, 0,
                    TAtLastCell::Stay);
      } else if (isPage(r.bh)) {
        const uint8_t attribute = r.ah == 0x09 ? r.bl : PlainAttribute;
        const TVMCursor cursor = getCursor(r.bh);
        writeString(std::string(r.cx, static_cast<char>(r.al)), attribute, cursor.Column,
                    cursor.Row, r.bh, TAtLastCell::Stay);
      }
      break;
    case 0x0B:  // set colour palette: BH = 0 background (and intensity), BH = 1 palette
      if (r.bh == 0)
        setColourSelect(static_cast<uint8_t>((FPalette.colourSelect() & 0xE0) | (r.bl & 0x1F)));
      else if (r.bh == 1)
        setColourSelect(
            static_cast<uint8_t>((FPalette.colourSelect() & 0xDF) | ((r.bl & 0x01) << 5)));
      break;
    case 0x0C:  // write pixel: AL colour (CGA: bit 7 XORs), CX column, DX row
      if (inGraphics()) writePixel(FVMMemory, *FMode, r.cx, r.dx, r.al);
      break;
    case 0x0D:  // read pixel: CX column, DX row; AL colour
      if (inGraphics()) r.al = readPixel(FVMMemory, *FMode, r.cx, r.dx);
      break;
    case 0x0E: {  // teletype output: one character; the guest's CX is not touched
      // A page number of 8 or more (leftover bits in BH) means the active page; graphics
      // modes have only page 0.
      const uint8_t page = inGraphics() ? 0 : isPage(r.bh) ? r.bh : FActivePage.load();
      const TVMCursor cursor = getCursor(page);
      writeString(std::string(1, static_cast<char>(r.al)), r.bl, cursor.Column, cursor.Row, page,
                  TAtLastCell::WrapAndScroll);
      break;
    }
    case 0x0F:  // get display mode
      r.ah = static_cast<uint8_t>(FColumns.load());
      r.al = FDisplayMode.load();
      r.bh = FActivePage.load();
      break;
    case 0x10:  // palette registers and DAC
      serveColourRegisters();
      break;
    case 0x11:  // character generator: only AL = 30h, get font information
      if (r.al == 0x30) {
        if (r.bh == 0) {  // the vector of interrupt 1Fh
          r.bp = FVMMainBoard->readWord(0x7C);
          r.es = FVMMainBoard->readWord(0x7E);
        } else if (r.bh == 1) {  // the vector of interrupt 43h
          r.bp = FVMMainBoard->readWord(0x10C);
          r.es = FVMMainBoard->readWord(0x10E);
        } else if (r.bh == 3 || r.bh == 4) {  // the 8x8 font, whole or its upper half
          r.bp = r.bh == 3 ? Font8x8Offset : Font8x8UpperOffset;
          r.es = Font8x8Segment;
        }
        r.cx = inGraphics() ? 8 : 16;  // the height of the font on screen
        r.dl = static_cast<uint8_t>(FRows.load() - 1);
      }
      break;
    case 0x12:  // alternate select: only BL = 10h, get configuration
      // Colour, 256 KB, no feature bits, and the switch settings a VGA reports.
      if (r.bl == 0x10) {
        r.bh = 0;
        r.bl = 3;
        r.cx = 0x0009;
      }
      break;
    case 0x13:  // write string
      if (isPage(r.bh)) {
        std::string text;
        for (uint32_t i = 0; i < r.cl; ++i) {
          // The offset wraps within the segment, as the guest's own ES:BP addressing does.
          const uint8_t ch = FVMMemory[r.es * 16 + static_cast<uint16_t>(r.bp + i)];
          if (ch == 0) break;
          text.push_back(static_cast<char>(ch));
        }
        writeString(text, r.bl, r.dl, r.dh, r.bh, TAtLastCell::WrapAndScroll);
      }
      break;
    case 0x1A:  // display combination: only AL = 0, read
      if (r.al == 0x00) {
        r.al = 0x1A;
        r.bh = 0;
        r.bl = 8;
      }
      break;
    default:  // light pen and other services: accepted, no effect
      break;
  }
  FServiceCount.fetch_add(1, std::memory_order_release);
}

void TVMVGACard::serveColourRegisters() {
  TVMRegister& r = FVMCPU->FVMRegister;
  // Tables at ES:DX: the offset wraps within the segment, as the guest's addressing does.
  auto tableByte = [&](int32_t i) -> uint8_t& {
    return FVMMemory[r.es * 16 + static_cast<uint16_t>(r.dx + i)];
  };
  switch (r.al) {
    case 0x00:  // set one palette register: BL register, BH value
      if (r.bl < 16) FPalette.setPaletteRegister(r.bl, r.bh & 0x3F);
      break;
    case 0x02:  // set all palette registers and the border from the 17 bytes at ES:DX
      for (int32_t i = 0; i < PaletteBlockBytes; ++i)
        FPalette.setPaletteRegister(static_cast<uint8_t>(i), tableByte(i) & 0x3F);
      break;
    case 0x10:  // set one DAC register: BX index, DH red, CH green, CL blue
      FPalette.setDac(r.bl, {static_cast<uint8_t>(r.dh & 0x3F), static_cast<uint8_t>(r.ch & 0x3F),
                             static_cast<uint8_t>(r.cl & 0x3F)});
      break;
    case 0x12:  // set CX DAC registers from BX on from the R, G, B triples at ES:DX
      for (int32_t i = 0; i < r.cx && r.bx + i < 256; ++i)
        FPalette.setDac(static_cast<uint8_t>(r.bx + i),
                        {static_cast<uint8_t>(tableByte(3 * i) & 0x3F),
                         static_cast<uint8_t>(tableByte(3 * i + 1) & 0x3F),
                         static_cast<uint8_t>(tableByte(3 * i + 2) & 0x3F)});
      break;
    case 0x15: {  // read one DAC register: BX index; DH red, CH green, CL blue
      const TVMDacColour colour = FPalette.dac(r.bl);
      r.dh = colour.Red;
      r.ch = colour.Green;
      r.cl = colour.Blue;
      break;
    }
    case 0x17:  // read CX DAC registers from BX on into the triples at ES:DX
      for (int32_t i = 0; i < r.cx && r.bx + i < 256; ++i) {
        const TVMDacColour colour = FPalette.dac(static_cast<uint8_t>(r.bx + i));
        tableByte(3 * i) = colour.Red;
        tableByte(3 * i + 1) = colour.Green;
        tableByte(3 * i + 2) = colour.Blue;
      }
      break;
    default:  // other palette functions: no effect
      break;
  }
}

void TVMVGACard::setColourSelect(uint8_t value) {
  FPalette.setColourSelect(value);
  FVMMainBoard->writeByte(VGAColourSelectAddr, value);
}

bool TVMVGACard::readPort(uint16_t port, uint8_t& value) {
  switch (port) {
    case VGADacReadIndexPort: value = FPalette.dacState(); return true;
    case VGADacWriteIndexPort: value = FPalette.dacWriteIndex(); return true;
    case VGADacDataPort: value = FPalette.readDacData(); return true;
    case VGAInputStatusPort: value = vgaInputStatus(FVMMainBoard->FTime.now()); return true;
    default: return false;  // the colour select is write only
  }
}

void TVMVGACard::writePort(uint16_t port, uint8_t value) {
  switch (port) {
    case VGADacReadIndexPort: FPalette.writeDacReadIndex(value); break;
    case VGADacWriteIndexPort: FPalette.writeDacWriteIndex(value); break;
    case VGADacDataPort: FPalette.writeDacData(value); break;
    case VGAColourSelectPort: setColourSelect(value); break;
    default: break;  // the status port takes no output
  }
}

bool TVMVGACard::setDispalyMode(uint8_t modeByte) {
  const auto number = static_cast<uint8_t>(modeByte & ~KeepMemoryBit);
  if (const TVMVideoMode* mode = findVideoMode(number)) {
    FMode = mode;
    FColumns.store(mode->Columns);
    FRows.store(mode->Rows);
    if (FVMScreen != nullptr) {
      if (isGraphics(*mode))
        FVMScreen->setGraphicsMode();
      else
        FVMScreen->setTextMode(VGACellWidth, VGACellHeight);
    }
    // Memory is cleared before the screen sees the new mode, and the DAC, the palette
    // registers and the colour select start afresh, as a video BIOS loads them.
    if ((modeByte & KeepMemoryBit) == 0) {
      if (isGraphics(*mode))
        clearVideoMemory(FVMMemory, *mode);
      else
        fillVideo(0, VGAVideoBytes);
    }
    FPalette.reset(mode->ColourSelect);
    FDisplayMode.store(number);
    // Page 0 becomes active and every cursor goes home; the shapes stay.
    FActivePage.store(0);
    for (uint8_t page = 0; page < VGAPageCount; ++page) setCursorPosition(page, 0, 0);
    writeDataArea();
    return true;
  }
  writeLog(LogUnhandled, UnhandledModeText);
  showMessage(UnhandledModeText);
  // The service never returns to the guest: the processor stops before the next instruction.
  FVMCPU->haltOnUnhandled();
  return false;
}

void TVMVGACard::writeDataArea() {
  const int32_t pageBytes = FMode->PageBytes;
  const uint8_t page = FActivePage.load();
  FVMMainBoard->writeByte(VGAModeAddr, FDisplayMode.load());
  FVMMainBoard->writeWord(VGAColumnsAddr, static_cast<uint16_t>(FColumns.load()));
  FVMMainBoard->writeWord(VGAPageSizeAddr, static_cast<uint16_t>(pageBytes));
  FVMMainBoard->writeWord(VGAPageOffsetAddr, static_cast<uint16_t>(page * pageBytes));
  FVMMainBoard->writeByte(VGAActivePageAddr, page);
  FVMMainBoard->writeByte(VGARowsAddr, static_cast<uint8_t>(FRows.load() - 1));
  FVMMainBoard->writeByte(VGAColourSelectAddr, FPalette.colourSelect());
}

void TVMVGACard::setCursorPosition(uint8_t page, int32_t column, int32_t row) {
  FCursors[page].Column.store(column);
  FCursors[page].Row.store(row);
  FVMMainBoard->writeWord(VGACursorPosAddr + 2 * page,
                          static_cast<uint16_t>((row & 0xFF) << 8 | (column & 0xFF)));
}

bool TVMVGACard::onPage(int32_t column, int32_t row) const {
  return column >= 0 && row >= 0 && column < FColumns.load() && row < FRows.load();
}

void TVMVGACard::clearPage() {
  const int32_t start = cellOffset(FActivePage.load(), 0, 0);
  fillVideo(start, FColumns.load() * FRows.load() * 2);
}

void TVMVGACard::writeString(const std::string& text, uint8_t attribute, int32_t column,
                             int32_t row, uint8_t page, TAtLastCell atLastCell) {
  const int32_t columns = FColumns.load();
  const int32_t rows = FRows.load();
  // Service 02h may put the cursor anywhere up to row and column 255. A character there
  // lies off the page and is not stored; the cursor still moves, and a line feed on or
  // below the last row scrolls and lands on the last row.
  for (const char byte : text) {
    const uint8_t ch = static_cast<uint8_t>(byte);
    if (ch == 0x07) break;  // bell: the rest of the text is dropped
    if (ch == 0x08) {       // backspace: no cell is erased
      if (column > 0) {
        --column;
      } else if (row > 0) {
        column = columns - 1;
        --row;
      }
    } else if (ch == 0x0A) {  // line feed, which also returns the carriage
      column = 0;
      if (row >= rows - 1) {
        scrollPageUp();
        row = rows - 1;
      } else {
        ++row;
      }
    } else if (ch == 0x0D) {  // carriage return: ignored
    } else {
      if (inGraphics()) {  // the glyph, in the colour the attribute byte gives
        drawGlyph(FVMMemory, *FMode, column, row, ch, attribute);
      } else if (onPage(column, row)) {
        const int32_t offset = cellOffset(page, column, row);
        setVideoByte(offset, ch);
        setVideoByte(offset + 1, attribute);
      }
      if (column < columns - 1) {
        ++column;
      } else if (row < rows - 1) {
        column = 0;
        ++row;
      } else if (atLastCell == TAtLastCell::WrapAndScroll) {
        column = 0;
        row = rows - 1;
        scrollPageUp();
      }  // otherwise the last cell of the page keeps the cursor
    }
  }
  setCursorPosition(page, column, row);
}

void TVMVGACard::scrollPageUp() {
  if (inGraphics()) {  // one glyph row of pixel lines, the new one black
    scrollGraphics(FVMMemory, *FMode, true, 1, 0, 0, FColumns.load() - 1, FRows.load() - 1, 0);
    return;
  }
  const int32_t columns = FColumns.load();
  const int32_t rows = FRows.load();
  const int32_t start = cellOffset(FActivePage.load(), 0, 0);
  const int32_t rowBytes = columns * 2;
  copyVideo(start, start + rowBytes, (rows - 1) * rowBytes);
  fillVideo(start + (rows - 1) * rowBytes, rowBytes);
}

void TVMVGACard::scrollWindow(bool up) {
  const TVMRegister& r = FVMCPU->FVMRegister;
  const int32_t lines = r.al;
  // The window is cut to the page: a right column or bottom row past its edge stands for
  // the edge, and a window that starts past it has no cells.
  const int32_t top = r.ch, left = r.cl;
  const int32_t bottom = std::min<int32_t>(r.dh, FRows.load() - 1);
  const int32_t right = std::min<int32_t>(r.dl, FColumns.load() - 1);
  const uint8_t page = FActivePage.load();
  if (inGraphics()) {  // pixel rows; a count of 0 blanks the window, BH is the fill colour
    scrollGraphics(FVMMemory, *FMode, up, lines, r.cl, r.ch, r.dl, r.dh, r.bh);
    return;
  }
  if (lines == 0) {
    clearPage();
    return;
  }
  if (top > bottom || lines > bottom - top) return;
  auto copyRow = [&](int32_t from, int32_t to) {
    for (int32_t c = left; c <= right; ++c) {
      const int32_t src = cellOffset(page, c, from);
      const int32_t dst = cellOffset(page, c, to);
      setVideoByte(dst, videoByte(src));
      setVideoByte(dst + 1, videoByte(src + 1));
    }
  };
  auto blankRow = [&](int32_t row) {
    for (int32_t c = left; c <= right; ++c) {
      const int32_t cell = cellOffset(page, c, row);
      setVideoByte(cell, BlankChar);
      setVideoByte(cell + 1, r.bh);
    }
  };
  if (up) {
    for (int32_t row = top; row <= bottom - lines; ++row) copyRow(row + lines, row);
    for (int32_t row = bottom - lines + 1; row <= bottom; ++row) blankRow(row);
  } else {
    for (int32_t row = bottom - lines; row >= top; --row) copyRow(row, row + lines);
    for (int32_t row = top; row <= top + lines - 1; ++row) blankRow(row);
  }
}

uint8_t TVMVGACard::getCharAt(int32_t column, int32_t row) const {
  return activeCellByte(column, row, 0);
}

uint8_t TVMVGACard::getAttributeAt(int32_t column, int32_t row) const {
  return activeCellByte(column, row, 1);
}

// Byte 0 (character) or 1 (attribute) of a cell of the active page; 0 outside the screen.
uint8_t TVMVGACard::activeCellByte(int32_t column, int32_t row, int32_t which) const {
  if (FVideoMemory == nullptr || column < 0 || row < 0 || column >= FColumns.load() ||
      row >= FRows.load())
    return 0;
  return videoByte(cellOffset(FActivePage.load(), column, row) + which);
}

TVMCursor TVMVGACard::getCursor(uint8_t page) const {
  if (!isPage(page)) return {};
  const TAtomicCursor& c = FCursors[page];
  return {c.Column.load(), c.Row.load(), c.StartLine.load(), c.EndLine.load()};
}

int32_t TVMVGACard::cellOffset(int32_t page, int32_t column, int32_t row) const {
  return ((page * FRows.load() + row) * FColumns.load() + column) * 2;
}

uint8_t TVMVGACard::videoByte(int32_t offset) const {
  if (offset < 0 || offset >= VGAVideoBytes) return 0;
  return sharedGuest<uint8_t>(FVideoMemory, offset).load(std::memory_order_relaxed);
}

void TVMVGACard::setVideoByte(int32_t offset, uint8_t value) {
  if (offset < 0 || offset >= VGAVideoBytes) return;
  sharedGuest<uint8_t>(FVideoMemory, offset).store(value, std::memory_order_relaxed);
}

void TVMVGACard::copyVideo(int32_t to, int32_t from, int32_t bytes) {
  const bool inside = to >= 0 && from >= 0 && bytes >= 0 && to + bytes <= VGAVideoBytes &&
                      from + bytes <= VGAVideoBytes;
  if (inside && (to | from | bytes) % 8 == 0 && to <= from) {
    for (int32_t i = 0; i < bytes; i += 8)
      sharedGuest<uint64_t>(FVideoMemory, to + i)
          .store(sharedGuest<uint64_t>(FVideoMemory, from + i).load(std::memory_order_relaxed),
                 std::memory_order_relaxed);
    return;
  }
  for (int32_t i = 0; i < bytes; ++i) setVideoByte(to + i, videoByte(from + i));
}

void TVMVGACard::fillVideo(int32_t to, int32_t bytes) {
  if (to >= 0 && bytes >= 0 && to + bytes <= VGAVideoBytes && (to | bytes) % 8 == 0) {
    for (int32_t i = 0; i < bytes; i += 8)
      sharedGuest<uint64_t>(FVideoMemory, to + i).store(0, std::memory_order_relaxed);
    return;
  }
  for (int32_t i = 0; i < bytes; ++i) setVideoByte(to + i, 0);
}

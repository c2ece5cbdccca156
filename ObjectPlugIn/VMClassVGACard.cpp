// The video card's INT 10h services: text modes, cursors, teletype and string output and
// window scrolling, all by editing the display pages in guest memory.
#include "ObjectPlugIn/VMClassVGACard.h"

#include <atomic>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMMem.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "VMClassMainBoard.h"

namespace {
constexpr uint8_t BlankChar = 0x20;
constexpr uint8_t PlainAttribute = 0x0F;  // service 0Ah: bright white on black
constexpr const char* UnhandledModeText = "setDispalyMode Unhandle the Display mode";

struct TTextMode {
  uint8_t Mode;
  int32_t Columns;
  int32_t Rows;
};
constexpr TTextMode TextModes[] = {
    {0x00, 40, 25}, {0x01, 40, 25}, {0x02, 80, 25}, {0x03, 80, 25}, {0x07, 80, 25},
};

// Page numbers come from guest registers. A page of 8 or more has neither cells nor a
// cursor record, so every service that is given one leaves everything as it was.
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
  FColumns.store(80);
  FRows.store(25);
  if (FVMScreen != nullptr) FVMScreen->setTextMode(VGACellWidth, VGACellHeight);
  FDisplayMode.store(3);
  FServiceCount.store(0);
  for (int32_t i = 0; i < 4096; ++i) setVideoByte(i, 0);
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
      if (isPage(r.bh)) {
        FCursors[r.bh].Column.store(r.dl);
        FCursors[r.bh].Row.store(r.dh);
        FVMMainBoard->writeWord(VGACursorPosAddr + 2 * r.bh, r.dx);
      }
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
      if (isPage(r.al)) FActivePage.store(r.al);
      break;
    case 0x06:  // scroll window up
      scrollWindow(true);
      break;
    case 0x07:  // scroll window down
      scrollWindow(false);
      break;
    case 0x08:  // read character and attribute at cursor
      if (isPage(r.bh)) {
        const TVMCursor cursor = getCursor(r.bh);
        const int32_t offset = cellOffset(r.bh, cursor.Column, cursor.Row);
        r.al = videoByte(offset);
        r.ah = videoByte(offset + 1);
      }
      break;
    case 0x09:  // write character and attribute
    case 0x0A:  // write character (attribute 0Fh)
      if (isPage(r.bh)) {
        const uint8_t attribute = r.ah == 0x09 ? r.bl : PlainAttribute;
        const TVMCursor cursor = getCursor(r.bh);
        writeString(std::string(r.cx, static_cast<char>(r.al)), attribute, cursor.Column,
                    cursor.Row, r.bh);
      }
      break;
    case 0x0E:  // teletype output: one character; the guest's CX is not touched
      if (isPage(r.bh)) {
        const TVMCursor cursor = getCursor(r.bh);
        writeString(std::string(1, static_cast<char>(r.al)), r.bl, cursor.Column, cursor.Row, r.bh);
      }
      break;
    case 0x0F:  // get display mode
      r.ah = static_cast<uint8_t>(FColumns.load());
      r.al = FDisplayMode.load();
      r.bh = FActivePage.load();
      break;
    case 0x11:  // character generator: only AL = 30h, get font information
      if (r.al == 0x30) {
        if (r.bh == 0) {  // the vector of interrupt 1Fh
          r.bp = FVMMainBoard->readWord(0x7C);
          r.es = FVMMainBoard->readWord(0x7E);
        } else if (r.bh == 1) {  // the vector of interrupt 43h
          r.bp = FVMMainBoard->readWord(0x10C);
          r.es = FVMMainBoard->readWord(0x10E);
        }
        r.cx = 16;
        r.dl = static_cast<uint8_t>(FRows.load() - 1);
      }
      break;
    case 0x12:  // alternate select: only BL = 10h, get configuration
      if (r.bl == 0x10) {
        r.bh = 0;
        r.bl = 3;
        r.cl = 7;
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
        writeString(text, r.bl, r.dl, r.dh, r.bh);
      }
      break;
    case 0x1A:  // display combination: only AL = 0, read
      if (r.al == 0x00) {
        r.al = 0x1A;
        r.bh = 0;
        r.bl = 8;
      }
      break;
    default:  // light pen, palette, pixel and other graphics services: accepted, no effect
      break;
  }
  FServiceCount.fetch_add(1, std::memory_order_release);
}

bool TVMVGACard::setDispalyMode(uint8_t mode) {
  for (const TTextMode& entry : TextModes) {
    if (entry.Mode != mode) continue;
    FColumns.store(entry.Columns);
    FRows.store(entry.Rows);
    if (FVMScreen != nullptr) FVMScreen->setTextMode(VGACellWidth, VGACellHeight);
    FDisplayMode.store(mode);
    clearPage();
    return true;
  }
  writeLog(LogUnhandled, UnhandledModeText);
  showMessage(UnhandledModeText);
  // The service never returns to the guest: the processor stops before the next instruction.
  FVMCPU->haltOnUnhandled();
  return false;
}

void TVMVGACard::clearPage() {
  const int32_t start = cellOffset(FActivePage.load(), 0, 0);
  const int32_t size = FColumns.load() * FRows.load() * 2;
  for (int32_t i = 0; i < size; ++i) setVideoByte(start + i, 0);
}

void TVMVGACard::writeString(const std::string& text, uint8_t attribute, int32_t column,
                             int32_t row, uint8_t page) {
  const int32_t columns = FColumns.load();
  const int32_t rows = FRows.load();
  // Rows and columns set through services 02h and 13h are not checked against the page,
  // and a long run of line feeds below the last row keeps counting rows. Cells that would
  // lie beyond the 8 pages are skipped, so the card never writes outside them.
  const int32_t pagesEnd = VGAPageCount * columns * rows * 2;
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
      if (row == rows - 1) {
        scrollPageUp();
      } else {
        ++row;
      }
    } else if (ch == 0x0D) {  // carriage return: ignored
    } else {
      const int32_t offset = cellOffset(page, column, row);
      if (offset >= 0 && offset + 1 < pagesEnd) {
        setVideoByte(offset, ch);
        setVideoByte(offset + 1, attribute);
      }
      if (column < columns - 1) {
        ++column;
      } else if (row < rows - 1) {
        column = 0;
        ++row;
      }  // the last cell of the page keeps the cursor; nothing scrolls
    }
  }
  FCursors[page].Column.store(column);
  FCursors[page].Row.store(row);
}

void TVMVGACard::scrollPageUp() {
  const int32_t columns = FColumns.load();
  const int32_t rows = FRows.load();
  const int32_t start = cellOffset(FActivePage.load(), 0, 0);
  const int32_t rowBytes = columns * 2;
  for (int32_t i = 0; i < (rows - 1) * rowBytes; ++i)
    setVideoByte(start + i, videoByte(start + rowBytes + i));
  for (int32_t i = 0; i < rowBytes; ++i) setVideoByte(start + (rows - 1) * rowBytes + i, 0);
}

void TVMVGACard::scrollWindow(bool up) {
  const TVMRegister& r = FVMCPU->FVMRegister;
  const int32_t lines = r.al;
  const int32_t top = r.ch, left = r.cl, bottom = r.dh, right = r.dl;
  const uint8_t page = FActivePage.load();
  if (lines == 0) {
    clearPage();
    return;
  }
  if (lines > bottom - top) return;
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
  return sharedGuest<uint8_t>(FVideoMemory, offset).load(std::memory_order_relaxed);
}

void TVMVGACard::setVideoByte(int32_t offset, uint8_t value) {
  sharedGuest<uint8_t>(FVideoMemory, offset).store(value, std::memory_order_relaxed);
}

// INT 10h as a guest sees it: registers, video memory at B800:0000 and the 16-colour modes'
// planes, the BIOS data area's video fields, the card's ports, and the card fields the screen
// reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMFont8x8.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
#include "ObjectPlugIn/VMPlanarMemory.h"

namespace {
class VGACard : public TGuestTest {
 protected:
  TVMVGACard& card() { return *machine().vgaCard(); }
  uint8_t charAt(int page, int column, int row) {
    return mem()[VGAVideoMemory + ((page * card().FRows + row) * card().FColumns + column) * 2];
  }
  uint8_t attrAt(int page, int column, int row) {
    return mem()[VGAVideoMemory + ((page * card().FRows + row) * card().FColumns + column) * 2 + 1];
  }
  void setCursor(uint8_t page, uint8_t column, uint8_t row) {
    regs().ah = 0x02;
    regs().bh = page;
    regs().dh = row;
    regs().dl = column;
    ASSERT_TRUE(interrupt(0x10));
  }
  void teletype(uint8_t ch, uint8_t attribute = 0x07, uint8_t page = 0) {
    regs().ah = 0x0E;
    regs().al = ch;
    regs().bl = attribute;
    regs().bh = page;
    ASSERT_TRUE(interrupt(0x10));
  }
  TVMCursor cursor(uint8_t page = 0) { return card().getCursor(page); }
  // Fills the active page (mode 3) with row-numbered characters: row r holds 'A' + r.
  void fillRows() {
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column) {
        mem()[VGAVideoMemory + (row * 80 + column) * 2] = static_cast<uint8_t>('A' + row);
        mem()[VGAVideoMemory + (row * 80 + column) * 2 + 1] = 0x17;
      }
  }
};

TEST_F(VGACard, StartsInMode3WithCursorOnRow5AndClearedMemory) {
  EXPECT_TRUE(card().FReady);
  EXPECT_EQ(card().FDisplayMode, 3);
  EXPECT_EQ(card().FColumns, 80);
  EXPECT_EQ(card().FRows, 25);
  EXPECT_EQ(card().FActivePage, 0);
  EXPECT_EQ(card().FServiceCount, 0u);
  const TVMCursor c = cursor(0);
  EXPECT_EQ(c.Column, 0);
  EXPECT_EQ(c.Row, 5);
  EXPECT_EQ(c.StartLine, 6);
  EXPECT_EQ(c.EndLine, 7);
  for (int page = 1; page < VGAPageCount; ++page) EXPECT_EQ(cursor(page).Row, 0);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(mem()[VGAVideoMemory + i], 0) << i;
  EXPECT_EQ(machine().screen()->FVMVGACard, &card());
}

TEST_F(VGACard, IntReachesTheCardWithoutTouchingTheStack) {
  machine();
  mem()[0x6FFE] = 0x11;
  mem()[0x6FFF] = 0x22;
  regs().ah = 0x04;  // light pen: no service, still counted
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(regs().sp, 0x7000);
  EXPECT_EQ(mem()[0x6FFE], 0x11);
  EXPECT_EQ(mem()[0x6FFF], 0x22);
  EXPECT_EQ(card().FServiceCount, 1u);
}

TEST_F(VGACard, TeletypeWritesAtTheCursorAndLineFeedReturnsTheCarriage) {
  setCursor(0, 5, 3);
  regs().cx = 0x1234;
  teletype('A', 0x1E);
  EXPECT_EQ(regs().cx, 0x1234);  // CX is preserved
  teletype(0x0A);
  teletype(0x0D);
  EXPECT_EQ(charAt(0, 5, 3), 'A');
  EXPECT_EQ(attrAt(0, 5, 3), 0x1E);
  EXPECT_EQ(cursor().Column, 0);
  EXPECT_EQ(cursor().Row, 4);
  // The data-area word follows the cursor.
  EXPECT_EQ(board().readWord(0x450), 0x0400);
}

TEST_F(VGACard, LineFeedOnTheLastRowScrollsThePageUpWithZeroBytes) {
  machine();
  fillRows();
  setCursor(0, 10, 24);
  teletype(0x0A);
  EXPECT_EQ(charAt(0, 0, 0), 'B');
  EXPECT_EQ(charAt(0, 79, 23), 'A' + 24);
  for (int column = 0; column < 80; ++column) {
    EXPECT_EQ(charAt(0, column, 24), 0);
    EXPECT_EQ(attrAt(0, column, 24), 0);
  }
  EXPECT_EQ(cursor().Column, 0);
  EXPECT_EQ(cursor().Row, 24);
}

// A character in the last cell of the page: teletype and write string wrap to column 0 and
// scroll the page up a line; write character (09h) keeps the cursor on that cell.
TEST_F(VGACard, TheLastCellOfThePage) {
  struct {
    const char* Name;
    uint16_t AX;
    bool Scrolls;
  } cases[] = {
      {"teletype", 0x0E5A, true},
      {"write string", 0x1301, true},
      {"write character", 0x095A, false},
  };
  for (const auto& c : cases) {
    Machine.reset();
    machine();
    fillRows();
    mem()[0x10000] = 'Z';
    setCursor(0, 79, 24);
    regs().ax = c.AX;
    regs().bx = 0x001E;
    regs().cx = 1;
    regs().dx = 0x184F;  // write string: row 24, column 79
    regs().es = 0x1000;
    regs().bp = 0;
    ASSERT_TRUE(interrupt(0x10)) << c.Name;
    EXPECT_EQ(charAt(0, 79, c.Scrolls ? 23 : 24), 'Z') << c.Name;
    EXPECT_EQ(charAt(0, 0, 0), c.Scrolls ? 'B' : 'A') << c.Name;
    EXPECT_EQ(charAt(0, 0, 24), c.Scrolls ? 0 : 'A' + 24) << c.Name;
    EXPECT_EQ(cursor().Column, c.Scrolls ? 0 : 79) << c.Name;
    EXPECT_EQ(cursor().Row, 24) << c.Name;
  }
  // The end of any other row wraps to the next one.
  setCursor(0, 79, 3);
  teletype('Y');
  EXPECT_EQ(cursor().Column, 0);
  EXPECT_EQ(cursor().Row, 4);
}

// Teletype output from a program that prints many lines keeps everything it printed last.
TEST_F(VGACard, TeletypeScrollsLongOutput) {
  machine();
  setCursor(0, 0, 0);
  for (int line = 0; line < 40; ++line)
    for (const char ch : "line " + std::to_string(line) + "\n") teletype(static_cast<uint8_t>(ch));
  for (int row = 0; row < 24; ++row) {
    const std::string want = "line " + std::to_string(16 + row);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(charAt(0, int(i), row), want[i]) << row;
  }
  EXPECT_EQ(cursor().Row, 24);
  EXPECT_EQ(cursor().Column, 0);
}

TEST_F(VGACard, BackspaceMovesBackWithoutErasing) {
  struct {
    uint8_t Column, Row;
    int32_t WantColumn, WantRow;
  } cases[] = {{7, 3, 6, 3}, {0, 3, 79, 2}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    setCursor(0, c.Column, c.Row);
    mem()[VGAVideoMemory + (c.Row * 80 + c.Column) * 2] = 'q';
    teletype(0x08);
    EXPECT_EQ(cursor().Column, c.WantColumn) << int(c.Column) << "," << int(c.Row);
    EXPECT_EQ(cursor().Row, c.WantRow) << int(c.Column) << "," << int(c.Row);
    EXPECT_EQ(charAt(0, c.Column, c.Row), 'q');
  }
}

TEST_F(VGACard, WriteCharacterRepeatsCxTimes) {
  setCursor(0, 2, 1);
  regs().ah = 0x09;
  regs().al = 'A';
  regs().bl = 0x4E;
  regs().bh = 0;
  regs().cx = 3;
  ASSERT_TRUE(interrupt(0x10));
  for (int column = 2; column < 5; ++column) {
    EXPECT_EQ(charAt(0, column, 1), 'A');
    EXPECT_EQ(attrAt(0, column, 1), 0x4E);
  }
  EXPECT_EQ(charAt(0, 5, 1), 0);
  EXPECT_EQ(cursor().Column, 5);
  // CX = 0 writes nothing and leaves the cursor.
  regs().ah = 0x09;
  regs().al = 'B';
  regs().cx = 0;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(charAt(0, 5, 1), 0);
  EXPECT_EQ(cursor().Column, 5);
}

TEST_F(VGACard, WriteCharacterOnlyAlwaysUsesAttribute0F) {
  machine();
  mem()[VGAVideoMemory + 1] = 0x71;
  setCursor(0, 0, 0);
  regs().ah = 0x0A;
  regs().al = 'x';
  regs().bl = 0x22;
  regs().bh = 0;
  regs().cx = 1;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(charAt(0, 0, 0), 'x');
  EXPECT_EQ(attrAt(0, 0, 0), 0x0F);
}

TEST_F(VGACard, WriteStringStopsAtLengthZeroByteOrBell) {
  struct {
    char Text[9];  // at 1000:0000
    uint8_t Length;
    const char* Shown;
  } cases[] = {
      {"HELLO", 3, "HEL"},
      {"HI\0THERE", 8, "HI"},
      {"AB\aCD", 5, "AB"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    Machine.reset();
    machine();
    for (int i = 0; i < 8; ++i) mem()[0x10000 + i] = static_cast<uint8_t>(c.Text[i]);
    regs().ah = 0x13;
    regs().al = 0x01;
    regs().es = 0x1000;
    regs().bp = 0;
    regs().cx = c.Length;
    regs().bl = 0x2A;
    regs().bh = 1;
    regs().dh = 7;
    regs().dl = 9;
    ASSERT_TRUE(interrupt(0x10));
    const std::string shown = c.Shown;
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(charAt(1, 9 + int(i), 7), shown[i]) << c.Text;
      EXPECT_EQ(attrAt(1, 9 + int(i), 7), 0x2A) << c.Text;
    }
    EXPECT_EQ(charAt(1, 9 + int(shown.size()), 7), 0) << c.Text;
    EXPECT_EQ(cursor(1).Column, 9 + int(shown.size())) << c.Text;
    EXPECT_EQ(cursor(1).Row, 7) << c.Text;
    EXPECT_EQ(cursor(0).Row, 5) << c.Text;  // other pages untouched
  }
}

TEST_F(VGACard, ScrollWindowMovesLinesAndBlanksWithBH) {
  for (const bool up : {true, false}) {
    Machine.reset();
    machine();
    fillRows();
    regs().ah = up ? 0x06 : 0x07;
    regs().al = 1;
    regs().bh = 0x5C;
    regs().cx = 0x0000;
    regs().dx = 0x184F;  // rows 0-24, columns 0-79
    ASSERT_TRUE(interrupt(0x10));
    for (int row = 0; row < 25; ++row) {
      const bool blank = up ? row == 24 : row == 0;
      const uint8_t want = blank ? 0x20 : static_cast<uint8_t>('A' + row + (up ? 1 : -1));
      EXPECT_EQ(charAt(0, 0, row), want) << up << " row " << row;
      EXPECT_EQ(charAt(0, 79, row), want) << up << " row " << row;
      EXPECT_EQ(attrAt(0, 40, row), blank ? 0x5C : 0x17) << up << " row " << row;
    }
  }
}

TEST_F(VGACard, ScrollWithinAWindowLeavesTheRestAlone) {
  machine();
  fillRows();
  regs().ah = 0x06;
  regs().al = 2;
  regs().bh = 0x01;
  regs().ch = 2;
  regs().cl = 10;
  regs().dh = 6;
  regs().dl = 12;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(charAt(0, 10, 2), 'A' + 4);
  EXPECT_EQ(charAt(0, 12, 4), 'A' + 6);
  EXPECT_EQ(charAt(0, 11, 5), 0x20);
  EXPECT_EQ(charAt(0, 11, 6), 0x20);
  EXPECT_EQ(charAt(0, 9, 2), 'A' + 2);   // left of the window
  EXPECT_EQ(charAt(0, 13, 2), 'A' + 2);  // right of the window
  EXPECT_EQ(charAt(0, 10, 7), 'A' + 7);  // below the window
}

TEST_F(VGACard, ScrollCountZeroClearsThePageAndTooLargeDoesNothing) {
  machine();
  fillRows();
  regs().ah = 0x07;
  regs().al = 5;  // more than the window's 5 - 2 = 3
  regs().bh = 0x70;
  regs().ch = 2;
  regs().cl = 0;
  regs().dh = 5;
  regs().dl = 79;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(charAt(0, 0, 2), 'C');
  EXPECT_EQ(attrAt(0, 0, 5), 0x17);

  regs().ah = 0x06;
  regs().al = 0;
  regs().ch = 2;
  regs().dh = 3;
  ASSERT_TRUE(interrupt(0x10));
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(mem()[VGAVideoMemory + i], 0) << i;
}

TEST_F(VGACard, CursorShapeAndPositionRoundTrip) {
  regs().ah = 0x01;
  regs().cx = 0x3C4D;  // start 3Ch -> 0Ch, end 4Dh -> 0Dh
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(board().readWord(0x460), 0x3C4D);
  setCursor(3, 17, 9);
  EXPECT_EQ(board().readWord(0x450 + 6), 0x0911);
  regs().ah = 0x03;
  regs().bh = 3;
  regs().cx = 0;
  regs().dx = 0;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(regs().cx, 0x0C0D);
  EXPECT_EQ(regs().dx, 0x0911);
  for (int page = 0; page < VGAPageCount; ++page) EXPECT_EQ(cursor(page).EndLine, 0x0D);
}

// A mode set clears video memory (unless AL bit 7 asks to keep it), makes page 0 active and
// puts every cursor at (0, 0); the cursor shapes stay.
TEST_F(VGACard, ModeSetHomesTheCursorsAndShowsPage0) {
  for (const uint8_t al : {0x01, 0x81}) {
    Machine.reset();
    machine();
    fillRows();
    mem()[VGAVideoMemory + 7 * 4000 + 10] = 'p';  // page 7 in 80 columns
    for (uint8_t page = 0; page < VGAPageCount; ++page) setCursor(page, 30, 12);
    regs().ax = 0x0503;  // page 3 active
    ASSERT_TRUE(interrupt(0x10));
    regs().ax = al;
    ASSERT_TRUE(interrupt(0x10));
    EXPECT_EQ(card().FColumns, 40);
    EXPECT_EQ(card().FDisplayMode, 1);
    EXPECT_EQ(card().FActivePage, 0);
    for (int page = 0; page < VGAPageCount; ++page) {
      EXPECT_EQ(cursor(page).Column, 0) << page;
      EXPECT_EQ(cursor(page).Row, 0) << page;
      EXPECT_EQ(board().readWord(0x450 + 2 * page), 0) << page;
    }
    EXPECT_EQ(cursor(0).EndLine, 7);
    if (al == 0x01) {
      for (int i = 0; i < VGAVideoBytes; ++i) ASSERT_EQ(mem()[VGAVideoMemory + i], 0) << i;
    } else {
      EXPECT_EQ(charAt(0, 0, 0), 'A');
      EXPECT_EQ(mem()[VGAVideoMemory + 7 * 4000 + 10], 'p');
    }
    regs().ah = 0x0F;
    ASSERT_TRUE(interrupt(0x10));
    EXPECT_EQ(regs().ax, 0x2801);
  }
}

// The video fields of the BIOS data area after mode sets and page selects.
TEST_F(VGACard, DataAreaFollowsModeAndPage) {
  struct {
    const char* Name;
    std::vector<uint16_t> Calls;  // AX of each INT 10h
    uint8_t Mode;
    uint16_t Columns, PageSize, PageOffset;
    uint8_t Page, LastRow;
  } cases[] = {
      {"after start-up", {}, 3, 80, 4000, 0, 0, 24},
      {"mode 0", {0x0000}, 0, 40, 2000, 0, 0, 24},
      {"mode 1 then page 5", {0x0001, 0x0505}, 1, 40, 2000, 10000, 5, 24},
      {"mode 2", {0x0002}, 2, 80, 4000, 0, 0, 24},
      {"mode 7 then page 7", {0x0007, 0x0507}, 7, 80, 4000, 28000, 7, 24},
      {"page 2 then mode 3", {0x0502, 0x0003}, 3, 80, 4000, 0, 0, 24},
      {"mode 83h keeps memory", {0x0083}, 3, 80, 4000, 0, 0, 24},
      {"page 8 is refused", {0x0501, 0x0508}, 3, 80, 4000, 4000, 1, 24},
  };
  for (const auto& c : cases) {
    Machine.reset();
    machine();
    for (const uint16_t ax : c.Calls) {
      regs().ax = ax;
      ASSERT_TRUE(interrupt(0x10)) << c.Name;
    }
    EXPECT_EQ(board().readByte(0x449), c.Mode) << c.Name;
    EXPECT_EQ(board().readWord(0x44A), c.Columns) << c.Name;
    EXPECT_EQ(board().readWord(0x44C), c.PageSize) << c.Name;
    EXPECT_EQ(board().readWord(0x44E), c.PageOffset) << c.Name;
    EXPECT_EQ(board().readByte(0x462), c.Page) << c.Name;
    EXPECT_EQ(board().readByte(0x484), c.LastRow) << c.Name;
  }
}

TEST_F(VGACard, UnknownModeIsReportedAndHaltsTheProcessor) {
  machine();
  const uint32_t before = card().FServiceCount;
  regs().ah = 0x00;
  regs().al = 0x14;                       // no mode of a VGA: not in the table
  EXPECT_FALSE(run({0xCD, 0x10, 0x40}));  // the INC AX after it never runs
  EXPECT_TRUE(machine().processorHalted());
  EXPECT_EQ(regs().ax, 0x0014);
  EXPECT_EQ(card().FDisplayMode, 3);
  EXPECT_EQ(card().FColumns, 80);
  EXPECT_EQ(card().FServiceCount, before);
  EXPECT_TRUE(Scope.Log.has(LogUnhandled, "setDispalyMode Unhandle the Display mode"));
  EXPECT_EQ(Scope.Host.messages().back(), "setDispalyMode Unhandle the Display mode");
}

TEST_F(VGACard, InformationServices) {
  struct {
    const char* Name;
    uint16_t Ax, Bx, Cx, Dx;
    uint16_t WantAx, WantBx, WantCx, WantDx;
  } cases[] = {
      {"get display mode", 0x0F00, 0x1234, 0, 0, 0x5003, 0x0034, 0, 0},
      {"alternate select 10h", 0x1200, 0x5510, 0xAAAA, 0, 0x1200, 0x0003, 0x0009, 0},
      {"alternate select other", 0x1200, 0x5511, 0xAAAA, 0, 0x1200, 0x5511, 0xAAAA, 0},
      {"display combination", 0x1A00, 0x7777, 0, 0, 0x1A1A, 0x0008, 0, 0},
      {"display combination set", 0x1A01, 0x7777, 0, 0, 0x1A01, 0x7777, 0, 0},
      {"font info, other BH", 0x1130, 0x0500, 0, 0xFFFF, 0x1130, 0x0500, 16, 0xFF18},
      {"font info, other AL", 0x1131, 0x0000, 5, 5, 0x1131, 0x0000, 5, 5},
  };
  for (const auto& c : cases) {
    regs().ax = c.Ax;
    regs().bx = c.Bx;
    regs().cx = c.Cx;
    regs().dx = c.Dx;
    ASSERT_TRUE(interrupt(0x10)) << c.Name;
    EXPECT_EQ(regs().ax, c.WantAx) << c.Name;
    EXPECT_EQ(regs().bx, c.WantBx) << c.Name;
    EXPECT_EQ(regs().cx, c.WantCx) << c.Name;
    EXPECT_EQ(regs().dx, c.WantDx) << c.Name;
  }
}

TEST_F(VGACard, FontInformationReturnsTheFontVectors) {
  machine();
  board().writeWord(0x7C, 0x1111);
  board().writeWord(0x7E, 0x2222);
  board().writeWord(0x10C, 0x3333);
  board().writeWord(0x10E, 0x4444);
  for (const uint8_t bh : {0, 1}) {
    regs().ax = 0x1130;
    regs().bx = static_cast<uint16_t>(bh << 8);
    ASSERT_TRUE(interrupt(0x10));
    EXPECT_EQ(regs().bp, bh == 0 ? 0x1111 : 0x3333);
    EXPECT_EQ(regs().es, bh == 0 ? 0x2222 : 0x4444);
    EXPECT_EQ(regs().cx, 16);
    EXPECT_EQ(regs().dl, 24);
  }
}

TEST_F(VGACard, ReadCharacterAndAttributeUnderTheCursor) {
  machine();
  setCursor(2, 4, 6);
  mem()[VGAVideoMemory + 2 * 4000 + (6 * 80 + 4) * 2] = 'k';
  mem()[VGAVideoMemory + 2 * 4000 + (6 * 80 + 4) * 2 + 1] = 0x3A;
  regs().ah = 0x08;
  regs().bh = 2;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(regs().ax, 0x3A6B);
}

TEST_F(VGACard, ActivePageDrivesTheScreenView) {
  machine();
  mem()[VGAVideoMemory + 3 * 4000 + (1 * 80 + 2) * 2] = 'v';
  mem()[VGAVideoMemory + 3 * 4000 + (1 * 80 + 2) * 2 + 1] = 0x1F;
  regs().ah = 0x05;
  regs().al = 3;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(card().FActivePage, 3);
  EXPECT_EQ(card().getCharAt(2, 1), 'v');
  EXPECT_EQ(card().getAttributeAt(2, 1), 0x1F);
  EXPECT_EQ(card().getCharAt(80, 0), 0);  // outside the page
}

// Page numbers of 8 or more have no cells and no cursor record: every service ignores them
// (the service is still counted).
TEST_F(VGACard, PagesFromEightOnAreIgnored) {
  machine();
  std::vector<uint8_t> before(mem(), mem() + GuestMemorySize);
  const uint16_t services[] = {0x0241, 0x0341, 0x0841, 0x0941, 0x0A41, 0x1341};
  for (const uint16_t ax : services) {
    regs().ax = ax;
    regs().bx = 0x0807;
    regs().cx = 0x0005;
    regs().dx = 0x0102;
    regs().es = 0;
    regs().bp = 0x7C00;
    ASSERT_TRUE(interrupt(0x10)) << std::hex << ax;
    EXPECT_EQ(regs().ax, ax) << std::hex << ax;
    EXPECT_EQ(regs().cx, 0x0005) << std::hex << ax;
    EXPECT_EQ(regs().dx, 0x0102) << std::hex << ax;
  }
  regs().ax = 0x0508;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(card().FActivePage, 0);
  for (uint32_t i = 0x400; i < GuestMemorySize; ++i) {
    if (i >= CodeAddress && i < CodeAddress + 2) continue;
    if (i >= 0x6FF0 && i < 0x7000) continue;  // the stack
    ASSERT_EQ(mem()[i], before[i]) << std::hex << i;
  }
  EXPECT_EQ(card().FServiceCount, 7u);
}

// Teletype output with leftover bits in BH (a page of 8 or more) goes to the active page.
TEST_F(VGACard, TeletypeToPageEightOrMoreWritesToTheActivePage) {
  machine();
  regs().ax = 0x0502;
  ASSERT_TRUE(interrupt(0x10));
  setCursor(2, 4, 6);
  for (const uint8_t bh : {0x08, 0xFF}) teletype('F', 0x1F, bh);
  EXPECT_EQ(charAt(2, 4, 6), 'F');
  EXPECT_EQ(charAt(2, 5, 6), 'F');
  EXPECT_EQ(attrAt(2, 5, 6), 0x1F);
  EXPECT_EQ(cursor(2).Column, 6);
}

// Hostile requests: a cursor, a window or a count beyond the page. Every cell that is read
// or written lies on the page; nothing else in guest memory changes, and a read off the
// page gives 0. (The sanitizer builds run this too.)
TEST_F(VGACard, HostileRequestsStayOnThePage) {
  struct TCall {
    uint16_t AX, BX, CX, DX;
  };
  struct {
    const char* Name;
    std::vector<TCall> Calls;
    uint16_t WantAX;  // after the last call
  } cases[] = {
      {"line feeds below the last row, then a read",
       {{0x0200, 0, 0, 0x1E00},
        {0x0E0A, 0, 0, 0},
        {0x0E0A, 0, 0, 0},
        {0x0E41, 0, 0, 0},
        {0x0E08, 0, 0, 0},
        {0x0800, 0, 0, 0}},
       0x0041},
      {"write character 65535 times at row 30",
       {{0x0200, 0, 0, 0x1E00}, {0x0941, 0x0007, 0xFFFF, 0}, {0x0800, 0, 0, 0}},
       0x0000},
      {"line feeds by write character from row 200",
       {{0x0200, 0, 0, 0xC800}, {0x090A, 0, 0x0100, 0}},
       0x090A},
      {"write character only at column 255",
       {{0x0200, 0, 0, 0x05FF}, {0x0A42, 0, 0xFFFF, 0}},
       0x0A42},
      {"read at (255, 255)", {{0x0200, 0, 0, 0xFFFF}, {0x0800, 0, 0, 0}}, 0x0000},
      {"read at (255, 255) of page 7",
       {{0x0200, 0x0700, 0, 0xFFFF}, {0x0800, 0x0700, 0, 0}},
       0x0000},
      {"write string of 255 at (255, 255) on page 7", {{0x1301, 0x0707, 0x00FF, 0xFFFF}}, 0x1301},
      {"write string of 255 at (0, 24)", {{0x1301, 0x0007, 0x00FF, 0x1800}}, 0x1301},
      {"scroll up a window to (255, 255)", {{0x0601, 0x7000, 0x0000, 0xFFFF}}, 0x0601},
      {"scroll down a window to (255, 255)", {{0x0702, 0x7000, 0x0000, 0xFFFF}}, 0x0702},
      {"scroll a window below the page", {{0x0601, 0x7000, 0x1E00, 0xFFFF}}, 0x0601},
      {"scroll a window right of the page on page 7",
       {{0x0507, 0, 0, 0}, {0x0701, 0x7000, 0x0050, 0x18FF}},
       0x0701},
      {"backspaces from column 255", {{0x0200, 0, 0, 0x01FF}, {0x0908, 0, 0x0200, 0}}, 0x0908},
  };
  for (const auto& c : cases) {
    Machine.reset();
    machine();
    for (int i = 0; i < 255; ++i) mem()[0x10000 + i] = 'x';
    std::vector<uint8_t> before(mem(), mem() + GuestMemorySize);
    for (const TCall& call : c.Calls) {
      regs().ax = call.AX;
      regs().bx = call.BX;
      regs().cx = call.CX;
      regs().dx = call.DX;
      regs().es = 0x1000;
      regs().bp = 0;
      ASSERT_TRUE(interrupt(0x10)) << c.Name;
    }
    EXPECT_EQ(regs().ax, c.WantAX) << c.Name;
    EXPECT_FALSE(cpu().isHalted()) << c.Name;
    const uint32_t pageStart = VGAVideoMemory + card().FActivePage * 4000;
    for (uint32_t i = 0; i < static_cast<uint32_t>(GuestMemorySize); ++i) {
      if (i >= 0x449 && i < 0x490) continue;  // the video fields of the data area
      if (i >= CodeAddress && i < CodeAddress + 2) continue;
      if (i >= VGAVideoMemory && i < VGAVideoMemory + 8 * 4000 && c.Calls.back().AX >> 8 == 0x13)
        continue;  // write string may address any page
      if (i >= pageStart && i < pageStart + 4000) continue;
      ASSERT_EQ(mem()[i], before[i]) << c.Name << ": " << std::hex << i;
    }
    for (int page = 0; page < VGAPageCount; ++page) {
      EXPECT_LT(cursor(page).Row, 256) << c.Name;
      EXPECT_LT(cursor(page).Column, 256) << c.Name;
    }
  }
}

// ---- Graphics modes ---------------------------------------------------------------------

class VGAGraphics : public VGACard {
 protected:
  // INT 10h with AX and the other registers as given.
  void video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    regs().ax = ax;
    regs().bx = bx;
    regs().cx = cx;
    regs().dx = dx;
    ASSERT_TRUE(interrupt(0x10));
  }
  const TVMVideoMode& mode(uint8_t number) { return *findVideoMode(number); }
};

TEST_F(VGAGraphics, ModeSetClearsTheModesMemoryAndFillsTheDataArea) {
  struct TCase {
    uint8_t Mode;
    uint32_t Memory, Bytes;
    uint8_t Columns;
    uint16_t PageBytes;
    uint8_t ColourSelect;
  };
  const TCase cases[] = {
      {0x04, 0xB8000, 0x4000, 40, 0x4000, 0x30},
      {0x05, 0xB8000, 0x4000, 40, 0x4000, 0x30},
      {0x06, 0xB8000, 0x4000, 80, 0x4000, 0x3F},
      {0x13, 0xA0000, 0x10000, 40, 0xFA00, 0x30},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(c.Mode));
    std::fill(mem() + c.Memory, mem() + c.Memory + c.Bytes, 0x55);
    video(0x0080 | c.Mode);  // AL bit 7: memory kept
    EXPECT_EQ(mem()[c.Memory], 0x55);
    EXPECT_EQ(mem()[c.Memory + c.Bytes - 1], 0x55);
    video(c.Mode);
    EXPECT_EQ(std::count(mem() + c.Memory, mem() + c.Memory + c.Bytes, 0), c.Bytes);
    EXPECT_EQ(board().readByte(VGAModeAddr), c.Mode);
    EXPECT_EQ(board().readWord(VGAColumnsAddr), c.Columns);
    EXPECT_EQ(board().readWord(VGAPageSizeAddr), c.PageBytes);
    EXPECT_EQ(board().readByte(VGARowsAddr), 24);
    EXPECT_EQ(board().readByte(VGAColourSelectAddr), c.ColourSelect);
    video(0x0F00);
    EXPECT_EQ(regs().ah, c.Columns);
    EXPECT_EQ(regs().al, c.Mode);
    EXPECT_EQ(regs().bh, 0);
  }
  // Back in text mode 3 the text services work on B800:0000 again.
  video(0x0003);
  teletype('T', 0x1F);
  EXPECT_EQ(charAt(0, 0, 0), 'T');
  EXPECT_EQ(attrAt(0, 0, 0), 0x1F);
}

TEST_F(VGAGraphics, PixelsThroughServices0Ch0Dh) {
  video(0x0004);
  video(0x0C03, 0, 5, 0);  // (5, 0) colour 3
  video(0x0C02, 0, 5, 1);  // (5, 1): the odd bank
  EXPECT_EQ(mem()[0xB8001], 0x30);
  EXPECT_EQ(mem()[0xBA001], 0x20);
  video(0x0C81, 0, 5, 0);  // XOR 1
  video(0x0D00, 0, 5, 0);
  EXPECT_EQ(regs().al, 2);
  video(0x0D00, 0, 5, 1);
  EXPECT_EQ(regs().al, 2);
  video(0x0C03, 0, 320, 0);  // off the screen: nothing
  EXPECT_EQ(std::count(mem() + 0xB8000, mem() + 0xBC000, 0), 0x4000 - 2);

  video(0x0013);
  video(0x0CAB, 0, 319, 199);
  EXPECT_EQ(mem()[0xA0000 + 63999], 0xAB);
  video(0x0D00, 0, 319, 199);
  EXPECT_EQ(regs().al, 0xAB);

  video(0x0003);  // text modes have no pixels
  video(0x0C07, 0, 0, 0);
  EXPECT_EQ(mem()[0xB8000], 0);
}

// Does glyph cell (column, row) show character ch in colour `on` over 0?
::testing::AssertionResult glyphAt(const uint8_t* guest, const TVMVideoMode& mode, int32_t column,
                                   int32_t row, uint8_t ch, uint8_t on) {
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool set = (VGAFont8x8[ch][y] & (0x80 >> x)) != 0;
      const uint8_t got = readPixel(guest, mode, column * 8 + x, row * 8 + y);
      if (got != (set ? on : 0))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") of the cell is " << int(got);
    }
  return ::testing::AssertionSuccess();
}

TEST_F(VGAGraphics, GlyphsInTheForegroundOfBL) {
  video(0x0004);
  teletype('A', 0x02);
  EXPECT_TRUE(glyphAt(mem(), mode(0x04), 0, 0, 'A', 2));
  EXPECT_EQ(cursor().Column, 1);
  video(0x0942, 0x0003, 3);  // 09h: three 'B' in colour 3
  for (int32_t column = 1; column <= 3; ++column)
    EXPECT_TRUE(glyphAt(mem(), mode(0x04), column, 0, 'B', 3));
  video(0x0A43, 0x0001, 1);  // 0Ah: colour from BL too
  EXPECT_TRUE(glyphAt(mem(), mode(0x04), 4, 0, 'C', 1));
  setCursor(0, 2, 0);
  video(0x0800);
  EXPECT_EQ(regs().al, 'B');

  // 256 colours: BL is a colour index. A line feed on the last row scrolls pixel rows up.
  video(0x0013);
  setCursor(0, 38, 24);
  teletype(0xDB, 0x42);
  EXPECT_TRUE(glyphAt(mem(), mode(0x13), 38, 24, 0xDB, 0x42));
  teletype('\n', 0x42);
  EXPECT_TRUE(glyphAt(mem(), mode(0x13), 38, 23, 0xDB, 0x42));
  EXPECT_TRUE(glyphAt(mem(), mode(0x13), 38, 24, 0x00, 0));
  EXPECT_EQ(cursor().Row, 24);

  // Scrolling a window down by one glyph row, filling with BH.
  video(0x0701, 0x0900, 0x1700, 0x1827);  // rows 23-24, all columns
  EXPECT_TRUE(glyphAt(mem(), mode(0x13), 38, 24, 0xDB, 0x42));
  EXPECT_EQ(mem()[0xA0000 + 23 * 8 * 320], 0x09);
}

TEST_F(VGAGraphics, FontInformationPointsAtTheEightByEightFont) {
  video(0x0013);
  for (const uint8_t bh : {3, 4}) {
    regs().ax = 0x1130;
    regs().bx = static_cast<uint16_t>(bh << 8);
    ASSERT_TRUE(interrupt(0x10));
    EXPECT_EQ(regs().cx, 8);
    EXPECT_EQ(regs().dl, 24);
    const uint8_t* font = mem() + regs().es * 16 + regs().bp;
    const int32_t first = bh == 3 ? 0 : 128;
    EXPECT_TRUE(std::equal(font, font + 128 * 8, &VGAFont8x8[first][0])) << int(bh);
  }
}

TEST_F(VGAGraphics, PaletteAndDacServices) {
  video(0x0013);
  TVMVideoPalette& palette = card().FPalette;
  video(0x1010, 0x0020, 0x0102, 0x0300);  // 1010h: entry 20h := (3, 1, 2)
  EXPECT_EQ(palette.dac(0x20), (TVMDacColour{3, 1, 2}));
  video(0x1015, 0x0020);
  EXPECT_EQ(regs().dh, 3);
  EXPECT_EQ(regs().ch, 1);
  EXPECT_EQ(regs().cl, 2);

  // 1012h from a table at 0000:0800, 1017h back into 0000:0900.
  const uint8_t table[6] = {0x3F, 0x00, 0x10, 0x01, 0x02, 0x03};
  std::copy(table, table + 6, mem() + 0x800);
  regs().es = 0;
  video(0x1012, 0x00FE, 2, 0x0800);
  EXPECT_EQ(palette.dac(0xFE), (TVMDacColour{0x3F, 0x00, 0x10}));
  EXPECT_EQ(palette.dac(0xFF), (TVMDacColour{1, 2, 3}));
  regs().es = 0;
  video(0x1017, 0x00FE, 2, 0x0900);
  EXPECT_TRUE(std::equal(table, table + 6, mem() + 0x900));
  regs().es = 0;
  video(0x1012, 0x00FF, 2, 0x0800);  // a block past entry 255 stops there
  EXPECT_EQ(palette.dac(0x00), (TVMDacColour{0, 0, 0}));

  // Palette registers: 1000h one, 1002h all 16 and the border.
  video(0x1000, 0x0501);
  EXPECT_EQ(palette.paletteRegister(1), 5);
  for (int32_t i = 0; i < 17; ++i) mem()[0xA00 + i] = static_cast<uint8_t>(16 - i);
  regs().es = 0;
  video(0x1002, 0, 0, 0x0A00);
  EXPECT_EQ(palette.paletteRegister(0), 16);
  EXPECT_EQ(palette.paletteRegister(16), 0);

  // 0Bh: background and palette, kept in the data area too.
  video(0x0004);
  video(0x0B00, 0x0011);
  EXPECT_EQ(palette.colourSelect(), 0x31);
  video(0x0B00, 0x0100);
  EXPECT_EQ(palette.colourSelect(), 0x11);
  EXPECT_EQ(board().readByte(VGAColourSelectAddr), 0x11);
  // A mode set loads the default palette again.
  video(0x0013);
  EXPECT_EQ(palette.dac(0xFE), (TVMDacColour{0, 0, 0}));
  EXPECT_EQ(palette.paletteRegister(1), 1);
}

TEST_F(VGAGraphics, DacPortsThroughInAndOut) {
  machine();
  // mov dx,3C8h / mov al,7 / out dx,al / inc dx / mov al,11h / out dx,al / mov al,22h /
  // out dx,al / mov al,33h / out dx,al / mov dx,3C7h / mov al,7 / out dx,al / mov dx,3C9h /
  // in al,dx / mov bl,al / in al,dx / mov bh,al / in al,dx / mov cl,al / mov dx,3C7h / in al,dx
  ASSERT_TRUE(run({0xBA, 0xC8, 0x03, 0xB0, 0x07, 0xEE, 0x42, 0xB0, 0x11, 0xEE, 0xB0, 0x22, 0xEE,
                   0xB0, 0x33, 0xEE, 0xBA, 0xC7, 0x03, 0xB0, 0x07, 0xEE, 0xBA, 0xC9, 0x03, 0xEC,
                   0x88, 0xC3, 0xEC, 0x88, 0xC7, 0xEC, 0x88, 0xC1, 0xBA, 0xC7, 0x03, 0xEC}));
  EXPECT_EQ(card().FPalette.dac(7), (TVMDacColour{0x11, 0x22, 0x33}));
  EXPECT_EQ(regs().bl, 0x11);
  EXPECT_EQ(regs().bh, 0x22);
  EXPECT_EQ(regs().cl, 0x33);
  EXPECT_EQ(regs().al, 3);  // DAC state: reading
  // mov dx,3D9h / mov al,25h / out dx,al: the CGA colour select
  ASSERT_TRUE(run({0xBA, 0xD9, 0x03, 0xB0, 0x25, 0xEE}));
  EXPECT_EQ(card().FPalette.colourSelect(), 0x25);
}

TEST_F(VGAGraphics, StatusPortShowsRetraceComingAndGoing) {
  machine();
  // Reads port 3DAh (mov dx,3DAh / in al,dx) as machine time goes through one 70 Hz frame,
  // 100 us at a time: the picture first, then the retrace at its end.
  bool retrace = false, picture = false;
  for (int64_t at = 0; at < 1'000'000'000 / 70; at += 100'000) {
    Now = at;
    ASSERT_TRUE(run({0xBA, 0xDA, 0x03, 0xEC}));
    EXPECT_EQ(regs().al & ~0x09, 0);
    (regs().al & 0x08 ? retrace : picture) = true;
    if (regs().al & 0x08) {
      EXPECT_TRUE(picture) << "the retrace comes after the picture";
    }
  }
  EXPECT_TRUE(retrace);
  EXPECT_TRUE(picture);
}

// ---- The 16-colour modes, the data area and the register ports ----------------------------

class VGAPlanar : public VGAGraphics {
 protected:
  TVMPlanarMemory& planes() { return card().FPlanes; }
  // mov dx,port / mov al,value / out dx,al
  void outPort(uint16_t port, uint8_t value) {
    ASSERT_TRUE(run({0xBA, uint8_t(port), uint8_t(port >> 8), 0xB0, value, 0xEE}));
  }
  // mov dx,port / in al,dx
  uint8_t inPort(uint16_t port) {
    EXPECT_TRUE(run({0xBA, uint8_t(port), uint8_t(port >> 8), 0xEC}));
    return regs().al;
  }
  // Plane bytes that are not 0, in all four planes.
  int32_t planeBytesSet() {
    int32_t count = 0;
    for (int32_t plane = 0; plane < PlaneCount; ++plane)
      for (uint32_t offset = 0; offset < PlaneBytes; ++offset)
        count += planes().planeByte(plane, offset) != 0;
    return count;
  }
  uint16_t crtcWord(uint8_t high) {
    return static_cast<uint16_t>(planes().crtc(high) << 8 | planes().crtc(high + 1));
  }
  // The 17 bytes service 1009h reads, at 0000:0A00.
  std::vector<uint8_t> paletteBlock() {
    regs().es = 0;
    video(0x1009, 0, 0, 0x0A00);
    return std::vector<uint8_t>(mem() + 0xA00, mem() + 0xA00 + 17);
  }
};

// The data area's video fields after a mode set, in every mode; the planar modes' memory is the
// planes, reached through the processor's window onto A000:0000.
TEST_F(VGAPlanar, ModeSetsFillTheDataArea) {
  struct TCase {
    uint8_t Mode;
    uint16_t Columns, PageSize;
    uint8_t LastRow;
    uint16_t CharHeight;
    bool Planar;
  };
  const TCase cases[] = {
      {0x00, 40, 2000, 24, 16, false},  {0x03, 80, 4000, 24, 16, false},
      {0x04, 40, 0x4000, 24, 8, false}, {0x06, 80, 0x4000, 24, 8, false},
      {0x0D, 40, 0x2000, 24, 8, true},  {0x0E, 80, 0x4000, 24, 8, true},
      {0x0F, 80, 0x8000, 24, 14, true}, {0x10, 80, 0x8000, 24, 14, true},
      {0x11, 80, 0xA000, 29, 16, true}, {0x12, 80, 0xA000, 29, 16, true},
      {0x13, 40, 0xFA00, 24, 8, false},
  };
  for (const TCase& c : cases) {
    for (const uint8_t keep : {0x00, 0x80}) {
      SCOPED_TRACE(testing::Message() << "AL " << std::hex << int(c.Mode | keep));
      regs().ax = 0x0501;  // page 1 first, then the mode set makes page 0 active
      ASSERT_TRUE(interrupt(0x10));
      video(c.Mode | keep);
      EXPECT_EQ(board().readByte(0x449), c.Mode);
      EXPECT_EQ(board().readWord(0x44A), c.Columns);
      EXPECT_EQ(board().readWord(0x44C), c.PageSize);
      EXPECT_EQ(board().readWord(0x44E), 0);
      EXPECT_EQ(board().readByte(0x462), 0);
      EXPECT_EQ(board().readWord(0x463), 0x3D4);
      EXPECT_EQ(board().readByte(0x484), c.LastRow);
      EXPECT_EQ(board().readWord(0x485), c.CharHeight);
      EXPECT_EQ(board().readByte(0x487), 0x60 | keep);
      EXPECT_EQ(board().readByte(0x488), 0x09);
      EXPECT_EQ(card().FColumns, c.Columns);
      EXPECT_EQ(card().FRows, c.LastRow + 1);
      EXPECT_EQ(cpu().memoryWindow(), c.Planar ? &planes() : nullptr);
      video(0x0F00);
      EXPECT_EQ(regs().ax, c.Columns << 8 | c.Mode);
    }
  }
}

TEST_F(VGAPlanar, ModeSetClearsThePlanesUnlessAskedNotTo) {
  video(0x0012);
  planes().setPlaneByte(2, 0x9FFF, 0x5A);
  video(0x0090);  // 10h, planes kept
  EXPECT_EQ(planes().planeByte(2, 0x9FFF), 0x5A);
  // The registers start afresh all the same: 640 pixels, 80 bytes a line.
  EXPECT_EQ(planes().view().LineBytes, 80u);
  video(0x000D);
  EXPECT_EQ(planes().planeByte(2, 0x9FFF), 0);
  EXPECT_EQ(planes().view().LineBytes, 40u);
}

// Service 05h in a planar mode: the CRTC starts the picture at the page; a page past the mode's
// is refused.
TEST_F(VGAPlanar, PageSelectMovesTheCrtcStart) {
  struct TCase {
    uint8_t Mode, Page;
    bool Taken;
    uint16_t Start;  // CRTC 0Ch/0Dh and the data area's page offset
  };
  const TCase cases[] = {
      {0x0D, 7, true, 0xE000}, {0x0D, 8, false, 0}, {0x0E, 3, true, 0xC000}, {0x0E, 4, false, 0},
      {0x10, 1, true, 0x8000}, {0x10, 2, false, 0}, {0x12, 1, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << std::hex << int(c.Mode) << " page " << int(c.Page));
    video(c.Mode);
    video(0x0500 | c.Page);
    EXPECT_EQ(card().FActivePage, c.Taken ? c.Page : 0);
    EXPECT_EQ(board().readByte(0x462), c.Taken ? c.Page : 0);
    EXPECT_EQ(crtcWord(CrtcStartHigh), c.Start);
    EXPECT_EQ(board().readWord(0x44E), c.Start);
    EXPECT_EQ(planes().view().StartAddress, c.Start);
  }
}

// Services 0Ch/0Dh on the last page of every planar mode, with XOR; the BIOS writes the planes
// straight, whatever the guest left in the registers and latches.
TEST_F(VGAPlanar, PixelsOnPageBH) {
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isPlanar(mode)) continue;
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(mode.Mode));
    video(mode.Mode);
    const uint8_t page = static_cast<uint8_t>(mode.Pages - 1);
    const auto x = static_cast<uint16_t>(mode.Width - 1),
               y = static_cast<uint16_t>(mode.Height - 1);
    // A guest's set-up: write mode 1, map mask plane 0, bit mask 0, read map 3.
    planes().setGraphics(GcMode, 0x01);
    planes().setSequencer(SeqMapMask, 0x01);
    planes().setGraphics(GcBitMask, 0x00);
    planes().setGraphics(GcReadMap, 0x03);
    const uint8_t latches[4] = {planes().latch(0), planes().latch(1), planes().latch(2),
                                planes().latch(3)};

    video(0x0C0C, page << 8, x, y);
    EXPECT_EQ(readPixel(planes(), mode, page, x, y), 0x0C);
    video(0x0D00, page << 8, x, y);
    EXPECT_EQ(regs().al, 0x0C);
    video(0x0C85, page << 8, x, y);  // XOR 5
    video(0x0D00, page << 8, x, y);
    EXPECT_EQ(regs().al, 0x09);
    video(0x0C03, page << 8, x - 1, y);  // the neighbour, in the same bytes
    video(0x0D00, page << 8, x, y);
    EXPECT_EQ(regs().al, 0x09);
    if (page != 0) {
      EXPECT_EQ(readPixel(planes(), mode, 0, x, y), 0);
    }

    // A page past the mode's, or a pixel off the screen: nothing written, AL kept.
    video(0x0C0F, (page + 1) << 8, 0, 0);
    video(0x0C0F, page << 8, x + 1, 0);
    video(0x0D77, (page + 1) << 8, x, y);
    EXPECT_EQ(regs().al, 0x77);
    EXPECT_EQ(planeBytesSet(), 3);  // planes 0, 1 and 3 of the two pixels' byte

    EXPECT_EQ(planes().graphics(GcMode), 0x01);
    EXPECT_EQ(planes().sequencer(SeqMapMask), 0x01);
    EXPECT_EQ(planes().graphics(GcBitMask), 0x00);
    EXPECT_EQ(planes().graphics(GcReadMap), 0x03);
    for (int32_t plane = 0; plane < PlaneCount; ++plane)
      EXPECT_EQ(planes().latch(plane), latches[plane]) << plane;
  }
}

// Text in every planar mode, in its font: teletype and 09h/0Ah draw on page BH, 08h reads the
// glyph back, and BL bit 7 XORs a glyph in.
TEST_F(VGAPlanar, GlyphsOnPageBHInTheModesFont) {
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isPlanar(mode)) continue;
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(mode.Mode));
    video(mode.Mode);
    const uint8_t page = static_cast<uint8_t>(mode.Pages - 1);
    const int32_t height = glyphHeight(mode);
    const auto cellShows = [&](int32_t column, int32_t row, uint8_t ch, uint8_t colour) {
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < 8; ++x) {
          const bool set = (glyphRows(height, ch)[y] & (0x80 >> x)) != 0;
          if (readPixel(planes(), mode, page, column * 8 + x, row * height + y) !=
              (set ? colour : 0))
            return false;
        }
      return true;
    };
    setCursor(page, 3, 2);
    teletype('G', 0x0E, page);
    EXPECT_TRUE(cellShows(3, 2, 'G', 0x0E));
    EXPECT_EQ(cursor(page).Column, 4);
    video(0x0948, page << 8 | 0x03, 2);  // 09h: two 'H' in colour 3
    video(0x0A49, page << 8 | 0x0C, 1);  // 0Ah: the colour from BL too
    EXPECT_TRUE(cellShows(4, 2, 'H', 0x03));
    EXPECT_TRUE(cellShows(5, 2, 'H', 0x03));
    EXPECT_TRUE(cellShows(6, 2, 'I', 0x0C));
    for (const auto& [column, ch] : {std::pair{3, 'G'}, {4, 'H'}, {6, 'I'}, {7, '\0'}}) {
      setCursor(page, uint8_t(column), 2);
      video(0x0800, page << 8);
      EXPECT_EQ(regs().ax, uint8_t(ch)) << "column " << column;
    }
    // XORed in over itself, a glyph goes.
    setCursor(page, 4, 2);
    video(0x0948, page << 8 | 0x83, 1);
    EXPECT_TRUE(cellShows(4, 2, 0x00, 0));
    if (page != 0) {
      EXPECT_EQ(readPixel(planes(), mode, 0, 3 * 8 + 1, 2 * height + height / 2), 0);
    }
    // Write string on page BH.
    mem()[0x10000] = 'S';
    regs().es = 0x1000;
    regs().bp = 0;
    video(0x1301, page << 8 | 0x0A, 1, static_cast<uint16_t>(1 << 8 | 9));
    EXPECT_TRUE(cellShows(9, 1, 'S', 0x0A));
  }
}

TEST_F(VGAPlanar, TeletypeAndWindowsScrollThePlanes) {
  video(0x0012);
  setCursor(0, 0, 29);
  teletype('Q', 0x0F);
  teletype('\n', 0x0F);
  EXPECT_EQ(cursor().Row, 29);
  setCursor(0, 0, 28);
  video(0x0800);
  EXPECT_EQ(regs().al, 'Q');
  // Down one row in a window of rows 28-29, the freed row in colour 9.
  video(0x0701, 0x0900, 0x1C00, 0x1D4F);
  setCursor(0, 0, 29);
  video(0x0800);
  EXPECT_EQ(regs().al, 'Q');
  EXPECT_EQ(readPixel(planes(), mode(0x12), 0, 639, 28 * 16), 0x09);
  EXPECT_EQ(readPixel(planes(), mode(0x12), 0, 0, 27 * 16 + 15), 0x00);
}

// What a mode set loads into the palette registers and the DAC, as services 1009h and 1015h read
// them, and the colours pixel values show then.
TEST_F(VGAPlanar, ModeSetsLoadTheVgaPalettes) {
  constexpr uint8_t Cga[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10,
                               0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x00};
  constexpr uint8_t Ega[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                               0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};
  constexpr uint8_t Mono[17] = {0x00, 0x08, 0x00, 0x00, 0x18, 0x18, 0x00, 0x00, 0x00,
                                0x08, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00};
  constexpr uint8_t TwoColours[17] = {0x00, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
                                      0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x00};
  struct TCase {
    uint8_t Mode;
    const uint8_t* Registers;
    uint8_t PlaneEnable;
    std::vector<uint32_t> Shown;  // the colours of pixel values 0, 1, 6, 8, 14, 15
  };
  constexpr uint32_t Black = 0x000000, Blue = 0x0000AA, Brown = 0xAA5500, Grey = 0x555555,
                     Yellow = 0xFFFF55, White = 0xFFFFFF, Light = 0xAAAAAA;
  const TCase cases[] = {
      {0x0D, Cga, 0x0F, {Black, Blue, Brown, Grey, Yellow, White}},
      {0x0E, Cga, 0x0F, {Black, Blue, Brown, Grey, Yellow, White}},
      {0x0F, Mono, 0x05, {Black, Light, Black, Black, Black, Black}},
      {0x10, Ega, 0x0F, {Black, Blue, Brown, Grey, Yellow, White}},
      {0x11, TwoColours, 0x0F, {Black, White, White, White, White, White}},
      {0x12, Ega, 0x0F, {Black, Blue, Brown, Grey, Yellow, White}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(c.Mode));
    video(0x1000, 0x2A05);  // changes the next mode set undoes
    video(c.Mode);
    EXPECT_EQ(paletteBlock(), std::vector<uint8_t>(c.Registers, c.Registers + 17));
    EXPECT_EQ(planes().attribute(AcPlaneEnable), c.PlaneEnable);
    std::array<uint32_t, 256> colours{};
    card().FPalette.pixelColours(mode(c.Mode), colours);
    std::vector<uint32_t> shown;
    for (const int32_t v : {0, 1, 6, 8, 14, 15}) shown.push_back(colours[v]);
    EXPECT_EQ(shown, c.Shown);
    video(0x1015, 0x0040);  // past the 64 the mode set loads, the DAC is black
    EXPECT_EQ(regs().dh | regs().ch | regs().cl, 0);
  }
}

TEST_F(VGAPlanar, PaletteServicesReadBackWhatTheySet) {
  video(0x0010);
  // 1002h all 17 from 0000:0800, 1009h back.
  std::vector<uint8_t> block;
  for (int32_t i = 0; i < 17; ++i) block.push_back(static_cast<uint8_t>(0x3F - 3 * i));
  std::copy(block.begin(), block.end(), mem() + 0x800);
  regs().es = 0;
  video(0x1002, 0, 0, 0x0800);
  EXPECT_EQ(paletteBlock(), block);
  // 1000h/1007h one register, 1001h/1008h the border.
  video(0x1000, 0x2109);
  video(0x1007, 0x0009);
  EXPECT_EQ(regs().bh, 0x21);
  video(0x1001, 0x1500);
  video(0x1008, 0x0000);
  EXPECT_EQ(regs().bh, 0x15);
  EXPECT_EQ(paletteBlock()[16], 0x15);
  video(0x1007, 0x7710);  // there are 16 palette registers
  EXPECT_EQ(regs().bh, 0x77);
  // 1012h/1017h a block of the DAC.
  const uint8_t triples[9] = {0x01, 0x02, 0x03, 0x3F, 0x20, 0x00, 0x11, 0x22, 0x33};
  std::copy(triples, triples + 9, mem() + 0x900);
  regs().es = 0;
  video(0x1012, 0x0030, 3, 0x0900);
  regs().es = 0;
  video(0x1017, 0x0030, 3, 0x0B00);
  EXPECT_TRUE(std::equal(triples, triples + 9, mem() + 0xB00));
  video(0x1015, 0x0031);
  EXPECT_EQ(regs().dh, 0x3F);
  EXPECT_EQ(regs().ch, 0x20);
  EXPECT_EQ(regs().cl, 0x00);
  // 1003h: blinking or bright backgrounds, in the attribute mode control's bit 3.
  video(0x1003, 0x0001);
  EXPECT_EQ(planes().attribute(AcModeControl) & 0x08, 0x08);
  video(0x1003, 0x0000);
  EXPECT_EQ(planes().attribute(AcModeControl) & 0x08, 0x00);
  EXPECT_EQ(planes().attribute(AcModeControl) & 0x01, 0x01);  // still graphics
  // 1013h/101Ah: colour pages, four of 64 after the mode set, then sixteen of 16.
  video(0x101A);
  EXPECT_EQ(regs().bx, 0x0000);
  video(0x1013, 0x0201);  // page 2 of 64
  video(0x101A);
  EXPECT_EQ(regs().bx, 0x0200);
  EXPECT_EQ(planes().attribute(AcColourSelect), 0x08);
  video(0x1013, 0x0100);  // sixteen pages
  video(0x1013, 0x0D01);
  video(0x101A);
  EXPECT_EQ(regs().bx, 0x0D01);
}

// 1130h: the fonts at C000h, and the height and rows of the mode's characters.
TEST_F(VGAPlanar, FontInformationPointsAtEveryFont) {
  video(0x0003);
  for (const auto& [bh, height] : {std::pair{2, 14}, {3, 8}, {6, 16}}) {
    video(0x1130, uint16_t(bh << 8));
    EXPECT_EQ(regs().es, 0xC000) << bh;
    const uint8_t* font = mem() + regs().es * 16 + regs().bp;
    for (int32_t ch = 0; ch < 256; ++ch)
      ASSERT_TRUE(
          std::equal(font + ch * height, font + (ch + 1) * height, glyphRows(height, uint8_t(ch))))
          << "BH " << bh << " character " << ch;
  }
  struct TCase {
    uint8_t Mode;
    uint16_t Height;
    uint8_t LastRow;
  };
  for (const TCase& c : {TCase{0x03, 16, 24}, TCase{0x04, 8, 24}, TCase{0x0D, 8, 24},
                         TCase{0x0F, 14, 24}, TCase{0x10, 14, 24}, TCase{0x12, 16, 29}}) {
    video(c.Mode);
    video(0x1130, 0x0600);
    EXPECT_EQ(regs().cx, c.Height) << int(c.Mode);
    EXPECT_EQ(regs().dl, c.LastRow) << int(c.Mode);
  }
}

TEST_F(VGAPlanar, RegisterPortsReachThePlanesRegisters) {
  machine();
  for (const uint16_t port : {0x3C0, 0x3C1, 0x3C2, 0x3C4, 0x3C5, 0x3CC, 0x3CE, 0x3CF, 0x3D4, 0x3D5})
    EXPECT_EQ(board().portDeviceAt(port), &card()) << std::hex << port;
  video(0x0012);
  outPort(0x3C4, SeqMapMask);
  outPort(0x3C5, 0x05);
  EXPECT_EQ(planes().sequencer(SeqMapMask), 0x05);
  EXPECT_EQ(inPort(0x3C5), 0x05);
  outPort(0x3CE, GcBitMask);
  outPort(0x3CF, 0x3C);
  EXPECT_EQ(planes().graphics(GcBitMask), 0x3C);
  EXPECT_EQ(inPort(0x3CF), 0x3C);
  outPort(0x3D4, CrtcOffset);
  outPort(0x3D5, 0x30);
  EXPECT_EQ(planes().view().LineBytes, 0x60u);
  EXPECT_EQ(inPort(0x3D5), 0x30);
  outPort(0x3C2, 0xE3);
  EXPECT_EQ(inPort(0x3CC), 0xE3);
  // The attribute controller: a read of 3DAh makes the next 3C0h write an index, and that
  // holds after an index left without its data.
  inPort(0x3DA);
  outPort(0x3C0, 0x32);  // plane enable, picture on
  outPort(0x3C0, 0x03);
  EXPECT_EQ(planes().attribute(AcPlaneEnable), 0x03);
  EXPECT_EQ(inPort(0x3C1), 0x03);
  outPort(0x3C0, 0x33);  // panning: an index with no data
  inPort(0x3DA);
  outPort(0x3C0, 0x31);  // the border
  outPort(0x3C0, 0x07);
  EXPECT_EQ(planes().attribute(AcPanning), 0);
  EXPECT_EQ(card().FPalette.paletteRegister(16), 0x07);
  // The guest's writes go through the window with what it set: map mask 5, bit mask 3Ch.
  // mov ax,A000h / mov es,ax / mov al,FFh / mov [es:0010h],al
  ASSERT_TRUE(run({0xB8, 0x00, 0xA0, 0x8E, 0xC0, 0xB0, 0xFF, 0x26, 0xA2, 0x10, 0x00}));
  EXPECT_EQ(planes().planeByte(0, 0x10), 0x3C);
  EXPECT_EQ(planes().planeByte(1, 0x10), 0x00);
  EXPECT_EQ(planes().planeByte(2, 0x10), 0x3C);
}

// In text modes the CRTC's cursor registers and the BIOS's cursor are one: the services keep the
// registers current, and a guest that programs them moves and reshapes the active page's cursor.
TEST_F(VGAPlanar, CrtcCursorRegistersInTextModes) {
  machine();
  EXPECT_EQ(crtcWord(CrtcCursorHigh), 5 * 80);  // the start-up cursor, row 5
  EXPECT_EQ(planes().crtc(CrtcCursorStart), 6);
  EXPECT_EQ(planes().crtc(CrtcCursorEnd), 7);
  setCursor(0, 10, 3);
  EXPECT_EQ(crtcWord(CrtcCursorHigh), 3 * 80 + 10);
  teletype('a');
  EXPECT_EQ(crtcWord(CrtcCursorHigh), 3 * 80 + 11);
  setCursor(1, 2, 2);  // not the active page: the registers stay
  EXPECT_EQ(crtcWord(CrtcCursorHigh), 3 * 80 + 11);
  video(0x0501);  // page 1 starts 2000 cells on
  EXPECT_EQ(crtcWord(CrtcStartHigh), 2000);
  EXPECT_EQ(crtcWord(CrtcCursorHigh), 2000 + 2 * 80 + 2);
  video(0x0100, 0, 0x0B0C);
  EXPECT_EQ(planes().crtc(CrtcCursorStart), 0x0B);
  EXPECT_EQ(planes().crtc(CrtcCursorEnd), 0x0C);

  struct TCase {
    const char* Name;
    std::vector<uint8_t> Code;
    int32_t Column, Row;  // page 1's cursor afterwards
  };
  // clang-format off
  const TCase cases[] = {
      // mov dx,3D4h / mov al,0Eh / out dx,al / inc dx / mov al,08h / out dx,al / dec dx /
      // mov al,0Fh / out dx,al / inc dx / mov al,20h / out dx,al: cell 0820h, 80 on page 1
      {"byte writes",     {0xBA, 0xD4, 0x03, 0xB0, 0x0E, 0xEE, 0x42, 0xB0, 0x08, 0xEE, 0x4A,
                           0xB0, 0x0F, 0xEE, 0x42, 0xB0, 0x20, 0xEE},                        0,  1},
      // mov dx,3D4h / mov ax,080Eh / out dx,ax / mov ax,3A0Fh / out dx,ax: cell 083Ah, 106 on
      // page 1
      {"word writes",     {0xBA, 0xD4, 0x03, 0xB8, 0x0E, 0x08, 0xEF, 0xB8, 0x0F, 0x3A, 0xEF}, 26, 1},
      // the same with 0FA0h, 4000: past the page, where no cursor shows
      {"past the page",   {0xBA, 0xD4, 0x03, 0xB8, 0x0E, 0x0F, 0xEF, 0xB8, 0x0F, 0xA0, 0xEF}, 0,  25},
      // with 0010h, which lies before page 1: the cursor stays
      {"before the page", {0xBA, 0xD4, 0x03, 0xB8, 0x0E, 0x00, 0xEF, 0xB8, 0x0F, 0x10, 0xEF}, 0,  25},
  };
  // clang-format on
  for (const TCase& c : cases) {
    ASSERT_TRUE(run(c.Code)) << c.Name;
    EXPECT_EQ(cursor(1).Column, c.Column) << c.Name;
    EXPECT_EQ(cursor(1).Row, c.Row) << c.Name;
    EXPECT_EQ(board().readWord(0x450 + 2), c.Row << 8 | c.Column) << c.Name;
  }
  EXPECT_EQ(cursor(0).Column, 11);  // the other pages' cursors stay

  // mov dx,3D4h / mov ax,0D0Ah / out dx,ax / mov ax,0E0Bh / out dx,ax: lines 13 to 14
  ASSERT_TRUE(run({0xBA, 0xD4, 0x03, 0xB8, 0x0A, 0x0D, 0xEF, 0xB8, 0x0B, 0x0E, 0xEF}));
  EXPECT_EQ(cursor(1).StartLine, 13);
  EXPECT_EQ(cursor(1).EndLine, 14);
  EXPECT_EQ(board().readWord(0x460), 0x0D0E);
  video(0x0300, 0x0100);
  EXPECT_EQ(regs().cx, 0x0D0E);

  // In a graphics mode the registers are the picture's own.
  video(0x0012);
  ASSERT_TRUE(run({0xBA, 0xD4, 0x03, 0xB8, 0x0E, 0x01, 0xEF}));
  EXPECT_EQ(cursor(0).Row, 0);
  EXPECT_EQ(cursor(0).Column, 0);
}

}  // namespace

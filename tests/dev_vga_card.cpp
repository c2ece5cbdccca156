// INT 10h as a guest sees it: registers, video memory at B800:0000, the BIOS data-area
// cursor words, and the card fields the screen reads.
#include <gtest/gtest.h>

#include <string>

#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassVGACard.h"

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
  // The data-area word is written by service 02h only.
  EXPECT_EQ(board().readWord(0x450), 0x0305);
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

TEST_F(VGACard, TheLastCellKeepsTheCursorAndDoesNotScroll) {
  machine();
  fillRows();
  setCursor(0, 79, 24);
  teletype('Z');
  EXPECT_EQ(charAt(0, 79, 24), 'Z');
  EXPECT_EQ(charAt(0, 0, 0), 'A');
  EXPECT_EQ(cursor().Column, 79);
  EXPECT_EQ(cursor().Row, 24);
  // The end of any other row wraps to the next one.
  setCursor(0, 79, 3);
  teletype('Y');
  EXPECT_EQ(cursor().Column, 0);
  EXPECT_EQ(cursor().Row, 4);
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

TEST_F(VGACard, ModeChangesGeometryAndClearsOnlyTheActivePage) {
  machine();
  fillRows();
  mem()[VGAVideoMemory + 4000] = 'p';  // page 1 in 80 columns
  setCursor(0, 30, 12);
  regs().ah = 0x00;
  regs().al = 0x01;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(card().FColumns, 40);
  EXPECT_EQ(card().FDisplayMode, 1);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(mem()[VGAVideoMemory + i], 0) << i;
  EXPECT_EQ(mem()[VGAVideoMemory + 2000], 'A' + 12);  // 80-column row 12, past the 40-column page
  EXPECT_EQ(mem()[VGAVideoMemory + 4000], 'p');
  EXPECT_EQ(cursor().Column, 30);
  EXPECT_EQ(cursor().Row, 12);
  regs().ah = 0x0F;
  ASSERT_TRUE(interrupt(0x10));
  EXPECT_EQ(regs().ax, 0x2801);
}

TEST_F(VGACard, UnknownModeIsReportedAndHaltsTheProcessor) {
  machine();
  const uint32_t before = card().FServiceCount;
  regs().ah = 0x00;
  regs().al = 0x13;
  EXPECT_FALSE(run({0xCD, 0x10, 0x40}));  // the INC AX after it never runs
  EXPECT_TRUE(machine().processorHalted());
  EXPECT_EQ(regs().ax, 0x0013);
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
      {"alternate select 10h", 0x1200, 0x5510, 0xAAAA, 0, 0x1200, 0x0003, 0xAA07, 0},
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
  const uint16_t services[] = {0x0241, 0x0341, 0x0841, 0x0941, 0x0A41, 0x0E41, 0x1341};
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
  EXPECT_EQ(card().FServiceCount, 8u);
}
}  // namespace

// Screen renderer in text modes: what TVMScreen hands the window for a given page of video
// memory, taken through the card's picture, checked against a recording IVMHostWindow that keeps
// the pixels it was shown.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Host/VMHostWindow.h"
#include "CPU/VMClassCentreProcessorUnit.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMFont8x16.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"
#include "VMGlobal.h"

namespace {

struct TRect {
  int32_t Left, Top, Right, Bottom;
  bool operator==(const TRect&) const = default;
};

// Keeps a copy of the client area as the calls leave it, and the calls themselves.
class TRecordingWindow : public IVMHostWindow {
 public:
  void setClientSize(int32_t width, int32_t height) override {
    Width = width;
    Height = height;
    Pixels.assign(static_cast<size_t>(width) * height, 0xDEAD00);
    Resizes.push_back({width, height});
  }
  void getClientSize(int32_t& width, int32_t& height) override {
    width = Width;
    height = Height;
  }
  void present(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) override {
    ++Presents;
    for (int32_t y = 0; y < std::min(height, Height); ++y)
      for (int32_t x = 0; x < std::min(width, Width); ++x)
        Pixels[y * Width + x] = pixels[y * stride + x];
  }
  void presentArea(const uint32_t* pixels, int32_t stride, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) override {
    Restores.push_back({left, top, right, bottom});
    for (int32_t y = std::max(top, 0); y < std::min(bottom, Height); ++y)
      for (int32_t x = std::max(left, 0); x < std::min(right, Width); ++x)
        Pixels[y * Width + x] = pixels[y * stride + x];
  }
  void fillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) override {
    Fills.push_back({left, top, right, bottom});
    for (int32_t y = std::max(top, 0); y < std::min(bottom, Height); ++y)
      for (int32_t x = std::max(left, 0); x < std::min(right, Width); ++x)
        Pixels[y * Width + x] = color;
  }
  void presentFrame(const uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) override {
    ++Frames;
  }
  uint32_t at(int32_t x, int32_t y) const { return Pixels[y * Width + x]; }

  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
  std::vector<std::pair<int32_t, int32_t>> Resizes;
  std::vector<TRect> Fills, Restores;
  int Presents = 0;
  int Frames = 0;
};

constexpr uint32_t Black = vmRGB(0, 0, 0);
constexpr uint32_t Blue = vmRGB(0, 0, 255);
constexpr uint32_t White = vmRGB(255, 255, 255);
constexpr uint32_t Yellow = vmRGB(255, 255, 0);

// A video card on a real main board, a processor for its registers, its screen and the window,
// as the machine wires them: the window exists before the screen, the card is initialised last.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindow.store(&Window);
    PaintTicks.store(0);
    Screen = std::make_unique<TVMScreen>();
    Card.setScreen(Screen.get());
  }
  void TearDown() override {
    MainWindow.store(nullptr);
    PaintTicks.store(0);
  }
  void initCard() {
    Board.FVMCPU = &CPU;
    Card.attachTo(&Board);
  }
  // INT 10h with AH = service, the other registers as given.
  void video(uint8_t service, uint16_t bx, uint16_t cx, uint16_t dx) {
    TVMRegister& r = CPU.FVMRegister;
    r.ah = service;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    Card.serveINT(0x10);
  }
  // Writes cells of page 0 the way a service would, then counts a served call.
  void putCell(int32_t column, int32_t row, uint8_t ch, uint8_t attribute) {
    const int32_t offset = VGAVideoMemory + (row * Card.FColumns.load() + column) * 2;
    Board.writeByte(offset, ch);
    Board.writeByte(offset + 1, attribute);
    Card.FServiceCount.fetch_add(1);
  }
  // Is the pixel row y of cell (column, row) drawn as the glyph says, in these colours?
  bool cellShows(int32_t column, int32_t row, uint8_t ch, uint32_t fg, uint32_t bg) const {
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        const bool on = x < 8 && (VGAFont8x16[ch][y] & (0x80 >> x));
        if (Window.at(column * 10 + x, row * 16 + y) != (on ? fg : bg)) return false;
      }
    return true;
  }

  THostScope Host;
  TRecordingWindow Window;
  TVMMainBoard Board;
  TVMCentreProcessorUnit CPU;
  TVMVGACard Card;
  std::unique_ptr<TVMScreen> Screen;
};

TEST_F(ScreenTest, NothingIsDrawnBeforeTheCardIsReady) {
  Screen->refresh();
  Screen->paint();
  EXPECT_EQ(Window.Presents, 0);
  EXPECT_TRUE(Window.Fills.empty());
  EXPECT_TRUE(Window.Restores.empty());
}

TEST_F(ScreenTest, FirstPaintSizesTheClientAreaToEightyColumns) {
  initCard();
  Screen->paint();
  Screen->paint();
  ASSERT_EQ(Window.Resizes.size(), 1u);
  EXPECT_EQ(Window.Resizes[0], std::make_pair(800, 400));
  EXPECT_EQ(Screen->FClientWidth.load(), 800);
  EXPECT_EQ(Screen->FClientHeight.load(), 400);
}

TEST_F(ScreenTest, FortyColumnsResizeTheClientAreaTo400By400) {
  initCard();
  Card.FColumns.store(40);
  Screen->setTextMode(10, 16);
  putCell(39, 24, 'Z', 0x0F);
  Screen->refresh();
  EXPECT_EQ(Window.Resizes.back(), std::make_pair(400, 400));
  EXPECT_TRUE(cellShows(39, 24, 'Z', White, Black));
}

TEST_F(ScreenTest, AModeSetSizesTheClientAreaAgainButAUserResizeStays) {
  initCard();
  Screen->paint();
  Window.setClientSize(1000, 500);  // the user made the window larger
  Window.Resizes.clear();
  Screen->paint();
  EXPECT_TRUE(Window.Resizes.empty());
  Screen->setTextMode(10, 16);  // the guest set the same mode again
  Screen->paint();
  EXPECT_EQ(Window.Resizes, (std::vector<std::pair<int32_t, int32_t>>{{800, 400}}));
}

// Each row: one cell's character and attribute, and the colours it must show in.
struct TCellCase {
  const char* Name;
  uint8_t Char;
  uint8_t Attribute;
  uint32_t Foreground;
  uint32_t Background;
};
const TCellCase CellCases[] = {
    {"white A on blue", 'A', 0x1F, White, Blue},
    {"bit 7 neither blinks nor brightens", 'A', 0x8E, Yellow, Black},
    {"bright background bits dropped", 'x', 0xF4, vmRGB(255, 0, 0), vmRGB(211, 211, 211)},
    {"brown on light grey", 0x03, 0x76, vmRGB(184, 134, 11), vmRGB(211, 211, 211)},
    {"light magenta on green", 0xB1, 0x2D, vmRGB(255, 102, 183), vmRGB(0, 128, 0)},
    {"light blue on cyan", '#', 0x39, vmRGB(173, 216, 230), vmRGB(0, 255, 255)},
    {"light red on magenta", 'q', 0x5C, vmRGB(255, 99, 71), vmRGB(255, 0, 255)},
    {"light green and light cyan", '%', 0x0A, vmRGB(144, 238, 144), Black},
    {"light cyan on black", '@', 0x0B, vmRGB(224, 255, 255), Black},
    {"grey on black", '&', 0x08, vmRGB(128, 128, 128), Black},
};

TEST_F(ScreenTest, CellsTakeTheirColoursFromTheAttribute) {
  initCard();
  for (size_t i = 0; i < std::size(CellCases); ++i)
    putCell(static_cast<int32_t>(i), 3, CellCases[i].Char, CellCases[i].Attribute);
  Screen->refresh();
  for (size_t i = 0; i < std::size(CellCases); ++i) {
    const TCellCase& c = CellCases[i];
    EXPECT_TRUE(cellShows(static_cast<int32_t>(i), 3, c.Char, c.Foreground, c.Background))
        << c.Name;
  }
}

TEST_F(ScreenTest, CharacterZeroLeavesItsCellBlack) {
  initCard();
  putCell(5, 2, 0x00, 0x1F);
  putCell(6, 2, 'A', 0x1F);
  Screen->refresh();
  for (int32_t y = 32; y < 48; ++y)
    for (int32_t x = 50; x < 60; ++x) ASSERT_EQ(Window.at(x, y), Black) << x << "," << y;
  EXPECT_TRUE(cellShows(6, 2, 'A', White, Blue));
}

TEST_F(ScreenTest, LineDrawingCharactersFillTheExtraColumns) {
  initCard();
  putCell(0, 0, 0xC4, 0x07);  // ─ joins its neighbours
  putCell(1, 0, '-', 0x07);   // a letter-like glyph keeps a gap
  Screen->refresh();
  const uint32_t grey = vmRGB(211, 211, 211);
  EXPECT_EQ(Window.at(8, 7), grey);
  EXPECT_EQ(Window.at(9, 7), grey);
  EXPECT_EQ(Window.at(18, 7), Black);
  EXPECT_EQ(Window.at(19, 7), Black);
}

TEST_F(ScreenTest, PageIsGivenAgainOnlyWhenThePictureChanged) {
  initCard();
  putCell(0, 0, 'A', 0x07);
  Screen->paint();
  EXPECT_EQ(Window.Presents, 1);
  const std::vector<uint32_t> before = Screen->backBuffer();
  Screen->paint();  // nothing changed: only the cursor's blink
  EXPECT_EQ(Window.Presents, 1);
  EXPECT_EQ(Screen->backBuffer(), before);
  // Memory changed behind the card's back, no service served: the picture still shows it.
  Board.writeByte(VGAVideoMemory, 'W');
  Screen->paint();
  EXPECT_EQ(Window.Presents, 2);
  EXPECT_TRUE(cellShows(0, 0, 'W', vmRGB(211, 211, 211), Black));
  // A refresh (an expose) gives the whole page again, changed or not.
  Screen->refresh();
  EXPECT_EQ(Window.Presents, 3);
  EXPECT_EQ(Window.Frames, 0);
}

TEST_F(ScreenTest, CursorIsAWhiteBlockOnOneRepaintInTen) {
  initCard();  // the start-up cursor: column 0, row 5, scan lines 6 to 7
  const TRect cursor{0, 5 * 16 + 14, 10, 5 * 16 + 16};
  for (uint32_t ticks = 20; ticks <= 30; ++ticks) {
    Window.Fills.clear();
    Window.Restores.clear();
    PaintTicks.store(ticks);
    Screen->refresh();
    const bool shown = ticks % 10 == 0;
    ASSERT_EQ(Window.Fills.size(), shown ? 1u : 0u) << "ticks " << ticks;
    ASSERT_EQ(Window.Restores.size(), shown ? 0u : 1u) << "ticks " << ticks;
    EXPECT_EQ(shown ? Window.Fills[0] : Window.Restores[0], cursor) << "ticks " << ticks;
    EXPECT_EQ(Window.at(0, 5 * 16 + 14), shown ? White : Black) << "ticks " << ticks;
    EXPECT_EQ(Window.at(9, 5 * 16 + 15), shown ? White : Black) << "ticks " << ticks;
    EXPECT_EQ(Window.at(0, 5 * 16 + 13), Black) << "ticks " << ticks;
  }
}

TEST_F(ScreenTest, CursorBlockCoversItsScanLinesInItsCell) {
  initCard();
  // Row 1, column 2, scan lines 6 to 7: pixel lines 14 and 15 of the cell.
  video(0x02, 0x0000, 0x0000, 0x0102);
  video(0x01, 0x0000, 0x0607, 0x0000);
  PaintTicks.store(20);
  Screen->refresh();
  ASSERT_EQ(Window.Fills.size(), 1u);
  EXPECT_EQ(Window.Fills[0], (TRect{20, 30, 30, 32}));
  // A shape whose start lies below its end still shows, over the same lines.
  video(0x01, 0x0000, 0x0706, 0x0000);
  Screen->refresh();
  ASSERT_EQ(Window.Fills.size(), 2u);
  EXPECT_EQ(Window.Fills[1], (TRect{20, 30, 30, 32}));
  // The cursor of the active page, not of page 0.
  video(0x02, 0x0100, 0x0000, 0x0A05);
  CPU.FVMRegister.ax = 0x0501;  // select page 1
  Card.serveINT(0x10);
  Screen->refresh();
  EXPECT_EQ(Window.Fills.back(), (TRect{50, 10 * 16 + 14, 60, 10 * 16 + 16}));
}

TEST_F(ScreenTest, CursorFollowsTheScreenWhenTheWindowComesLate) {
  MainWindow.store(nullptr);
  auto late = std::make_unique<TVMScreen>();
  Card.setScreen(late.get());
  initCard();
  MainWindow.store(&Window);
  PaintTicks.store(0);
  late->refresh();
  EXPECT_EQ(Window.Presents, 1);
  EXPECT_EQ(Window.Fills.size(), 1u);
  EXPECT_EQ(Window.Resizes, (std::vector<std::pair<int32_t, int32_t>>{{800, 400}}));
}

}  // namespace

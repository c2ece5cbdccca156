// Screen renderer in graphics modes: the frame it converts from the card's picture, checked pixel
// by pixel against the card's own pixel readers, the size it asks the window for, and what it
// hands the window when memory or colours change.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "Host/VMHostWindow.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"
#include "VMGlobal.h"

namespace {

struct TArea {
  int32_t Left, Top, Right, Bottom;
  bool operator==(const TArea&) const = default;
};

// Records what the screen shows: whole text presents, and the frames with their changed rows.
class TFrameWindow : public IVMHostWindow {
 public:
  void setClientSize(int32_t width, int32_t height) override {
    Width = width;
    Height = height;
  }
  void getClientSize(int32_t& width, int32_t& height) override {
    width = Width;
    height = Height;
  }
  void present(const uint32_t*, int32_t width, int32_t height, int32_t) override {
    Presents.push_back({0, 0, width, height});
  }
  void presentArea(const uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void fillRect(int32_t, int32_t, int32_t, int32_t, uint32_t) override { ++Fills; }
  void presentFrame(const uint32_t*, int32_t width, int32_t, int32_t, int32_t top,
                    int32_t bottom) override {
    Frames.push_back({0, top, width, bottom});
  }
  void clear() {
    Presents.clear();
    Frames.clear();
    Fills = 0;
  }

  int32_t Width = 800, Height = 400;
  std::vector<TArea> Presents, Frames;
  int32_t Fills = 0;
};

// The card on a board, its screen and the window; modes are set through INT 10h.
class ScreenGraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindow.store(&Window);
    Screen = std::make_unique<TVMScreen>();
    Card.setScreen(Screen.get());
    Board.FVMCPU = &CPU;
    Card.attachTo(&Board);
  }
  void TearDown() override { MainWindow.store(nullptr); }
  void setMode(uint8_t mode) {
    CPU.FVMRegister.ax = mode;
    Card.serveINT(0x10);
  }
  uint8_t* guest() { return Board.getMemory(); }

  THostScope Host;
  TFrameWindow Window;
  TVMMainBoard Board;
  TVMCentreProcessorUnit CPU;
  TVMVGACard Card;
  std::unique_ptr<TVMScreen> Screen;
};

TEST_F(ScreenGraphicsTest, FrameShowsEveryPixelAtTheShowSizeInItsColour) {
  std::mt19937 random(12);
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isGraphics(mode)) continue;
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(mode.Mode));
    setMode(mode.Mode);
    if (isPlanar(mode)) {
      for (int32_t plane = 0; plane < PlaneCount; ++plane)
        for (uint32_t offset = 0; offset < PlaneBytes; ++offset)
          Card.FPlanes.setPlaneByte(plane, offset, static_cast<uint8_t>(random()));
    } else {
      for (int32_t i = 0; i < mode.MemoryBytes; ++i)
        guest()[mode.Memory + i] = static_cast<uint8_t>(random());
    }
    Card.FPalette.setColourSelect(0x25);
    Card.FPalette.setDac(200, {0x01, 0x20, 0x3E});
    Card.FPalette.setPaletteRegister(3, 0x3A);
    std::array<uint32_t, 256> colours{};
    Card.FPalette.pixelColours(mode, colours);

    Screen->paint();
    // The 200-line modes are shown 640 x 400, the others at their own size.
    const int32_t width = 640, height = mode.Height == 200 ? 400 : mode.Height;
    ASSERT_EQ(Screen->bufferWidth(), width);
    ASSERT_EQ(Screen->bufferHeight(), height);
    EXPECT_EQ(Window.Width, width);
    EXPECT_EQ(Window.Height, height);
    const uint8_t enable = Card.FPlanes.view().PlaneEnable;
    const std::vector<uint32_t>& frame = Screen->backBuffer();
    int32_t wrong = 0;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const int32_t mx = x * mode.Width / width, my = y * mode.Height / height;
        const uint8_t pixel = isPlanar(mode) ? readPixel(Card.FPlanes, mode, 0, mx, my) & enable
                                             : readPixel(guest(), mode, mx, my);
        wrong += frame[y * width + x] != colours[pixel];
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(ScreenGraphicsTest, OnlyChangedLinesAreShownAgain) {
  setMode(0x13);
  Screen->paint();
  EXPECT_EQ(Window.Frames, (std::vector<TArea>{{0, 0, 640, 400}}));
  EXPECT_EQ(Window.Fills, 0);  // no cursor in graphics modes
  EXPECT_TRUE(Window.Presents.empty());

  Window.clear();
  Screen->paint();
  EXPECT_TRUE(Window.Frames.empty());

  guest()[0xA0000 + 57 * 320 + 10] = 4;  // line 57
  Screen->paint();
  EXPECT_EQ(Window.Frames, (std::vector<TArea>{{0, 114, 640, 116}}));
  EXPECT_EQ(Screen->backBuffer()[114 * 640 + 20], 0xAA0000u);
  EXPECT_EQ(Screen->backBuffer()[115 * 640 + 21], 0xAA0000u);

  Window.clear();
  guest()[0xA0000 + 3 * 320] = 1;  // lines 3 and 9: one area over both
  guest()[0xA0000 + 9 * 320] = 1;
  Screen->paint();
  EXPECT_EQ(Window.Frames, (std::vector<TArea>{{0, 6, 640, 20}}));

  // A colour change shows the whole frame again, and so does a refresh (an expose).
  Window.clear();
  Card.FPalette.setDac(4, {0, 0x3F, 0});
  Screen->paint();
  EXPECT_EQ(Window.Frames, (std::vector<TArea>{{0, 0, 640, 400}}));
  EXPECT_EQ(Screen->backBuffer()[114 * 640 + 20], 0x00FF00u);
  Screen->refresh();
  EXPECT_EQ(Window.Frames, (std::vector<TArea>{{0, 0, 640, 400}, {0, 0, 640, 400}}));
}

TEST_F(ScreenGraphicsTest, CgaOddLinesChangeTheirOwnRows) {
  setMode(0x04);
  Card.FPalette.setColourSelect(0x30);  // palette 1, bright: colour 1 is bright cyan
  Screen->paint();
  Window.clear();
  guest()[0xB8000 + CgaOddLines + 3 * 80] = 0x40;  // line 7, first pixel colour 1
  Screen->paint();
  EXPECT_EQ(Window.Frames, (std::vector<TArea>{{0, 14, 640, 16}}));
  EXPECT_EQ(Screen->backBuffer()[14 * 640 + 1], 0x55FFFFu);
  EXPECT_EQ(Screen->backBuffer()[14 * 640 + 2], 0x000000u);

  // A mode change converts and shows the whole frame, in the new mode's layout.
  Window.clear();
  setMode(0x86);  // 06h, memory kept: white on black
  Screen->paint();
  EXPECT_EQ(Window.Frames, (std::vector<TArea>{{0, 0, 640, 400}}));
  EXPECT_EQ(Screen->backBuffer()[14 * 640 + 1], 0xFFFFFFu);  // 640 wide: bit 6 is pixel 1
  EXPECT_EQ(Screen->backBuffer()[14 * 640 + 0], 0x000000u);
}

TEST_F(ScreenGraphicsTest, ClientAreaFollowsTheFrameSizeOnEveryModeSet) {
  struct TCase {
    uint8_t Mode;
    int32_t Width, Height;
  };
  // 12h twice: a mode set sizes the client area even when the frame keeps its size.
  const TCase cases[] = {{0x13, 640, 400}, {0x10, 640, 350}, {0x12, 640, 480},
                         {0x12, 640, 480}, {0x0D, 640, 400}, {0x03, 800, 400}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(c.Mode));
    setMode(c.Mode);
    Screen->paint();
    EXPECT_EQ(Window.Width, c.Width);
    EXPECT_EQ(Window.Height, c.Height);
    EXPECT_EQ(Screen->FClientWidth.load(), c.Width);
    EXPECT_EQ(Screen->FClientHeight.load(), c.Height);
    // The user's own size stays until the guest sets a mode again.
    Window.setClientSize(1000, 900);
    Screen->paint();
    EXPECT_EQ(Window.Width, 1000);
  }
}

TEST_F(ScreenGraphicsTest, TextAfterGraphicsIsDrawnAfresh) {
  setMode(0x13);
  std::fill(guest() + 0xA0000, guest() + 0xA0000 + 64000, 15);
  Screen->paint();
  EXPECT_EQ(Screen->backBuffer()[0], 0xFFFFFFu);
  Window.clear();
  setMode(0x03);  // a cleared page: black
  Screen->paint();
  EXPECT_EQ(Window.Presents.size(), 1u);
  EXPECT_TRUE(Window.Frames.empty());
  EXPECT_EQ(Screen->bufferWidth(), 800);
  for (const uint32_t pixel : Screen->backBuffer()) ASSERT_EQ(pixel, 0u);
}

}  // namespace

// Screen renderer in graphics modes: the frame it converts from graphics memory, checked pixel by
// pixel against the pixel readers, and what it hands the window when memory or colours change.
#include <gtest/gtest.h>

#include <random>
#include <vector>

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

// Records what the screen shows: whole presents and the areas shown again.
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
  void presentArea(const uint32_t*, int32_t, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) override {
    Areas.push_back({left, top, right, bottom});
  }
  void fillRect(int32_t, int32_t, int32_t, int32_t, uint32_t) override { ++Fills; }
  void clear() {
    Presents.clear();
    Areas.clear();
    Fills = 0;
  }

  int32_t Width = 800, Height = 400;
  std::vector<TArea> Presents, Areas;
  int32_t Fills = 0;
};

class ScreenGraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindow.store(&Window);
    Screen = std::make_unique<TVMScreen>();
    Card.setScreen(Screen.get());
    Screen->FGuestMemory = Guest.data();
    Screen->FVMPalette = &Palette;
  }
  void TearDown() override { MainWindow.store(nullptr); }
  // The card as far as the screen reads it: ready, in the given mode.
  void showMode(uint8_t mode) {
    Card.FDisplayMode.store(mode);
    Card.FReady.store(true);
  }

  THostScope Host;
  TFrameWindow Window;
  std::vector<uint8_t> Guest = std::vector<uint8_t>(GuestMemorySize + GuestMemorySpare, 0);
  TVMVideoPalette Palette;
  TVMVGACard Card;
  std::unique_ptr<TVMScreen> Screen;
};

TEST_F(ScreenGraphicsTest, FrameShowsEveryPixelDoubledInItsColour) {
  std::mt19937 random(12);
  for (const TVMVideoMode& mode : VideoModes) {
    if (!isGraphics(mode)) continue;
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << int(mode.Mode));
    for (int32_t i = 0; i < mode.MemoryBytes; ++i)
      Guest[mode.Memory + i] = static_cast<uint8_t>(random());
    Palette.setColourSelect(0x25);
    Palette.setDac(200, {0x01, 0x20, 0x3E});
    std::array<uint32_t, 256> colours{};
    Palette.pixelColours(mode, colours);

    const TVMScreen::TDirtyRows rows =
        Screen->convertGraphicsFrame(Guest.data(), mode, Palette, true);
    EXPECT_EQ(rows.Top, 0);
    EXPECT_EQ(rows.Bottom, 400);
    ASSERT_EQ(Screen->bufferWidth(), 640);
    ASSERT_EQ(Screen->bufferHeight(), 400);
    const std::vector<uint32_t>& frame = Screen->backBuffer();
    int32_t wrong = 0;
    for (int32_t y = 0; y < 400; ++y)
      for (int32_t x = 0; x < 640; ++x) {
        const uint8_t pixel = readPixel(Guest.data(), mode, x * mode.Width / 640, y / 2);
        wrong += frame[y * 640 + x] != colours[pixel];
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(ScreenGraphicsTest, OnlyChangedLinesAreShownAgain) {
  showMode(0x13);
  Screen->paint();
  EXPECT_EQ(Window.Presents, (std::vector<TArea>{{0, 0, 640, 400}}));
  EXPECT_EQ(Window.Fills, 0);  // no cursor in graphics modes

  Window.clear();
  Screen->paint();
  Screen->refresh();
  EXPECT_TRUE(Window.Presents.empty());
  EXPECT_TRUE(Window.Areas.empty());

  Guest[0xA0000 + 57 * 320 + 10] = 4;  // line 57
  Screen->paint();
  EXPECT_EQ(Window.Areas, (std::vector<TArea>{{0, 114, 640, 116}}));
  EXPECT_EQ(Screen->backBuffer()[114 * 640 + 20], 0xAA0000u);
  EXPECT_EQ(Screen->backBuffer()[115 * 640 + 21], 0xAA0000u);

  Window.clear();
  Guest[0xA0000 + 3 * 320] = 1;  // lines 3 and 9: one area over both
  Guest[0xA0000 + 9 * 320] = 1;
  Screen->paint();
  EXPECT_EQ(Window.Areas, (std::vector<TArea>{{0, 6, 640, 20}}));

  // A colour change shows the whole frame again.
  Window.clear();
  Palette.setDac(4, {0, 0x3F, 0});
  Screen->paint();
  EXPECT_EQ(Window.Presents, (std::vector<TArea>{{0, 0, 640, 400}}));
  EXPECT_EQ(Screen->backBuffer()[114 * 640 + 20], 0x00FF00u);
}

TEST_F(ScreenGraphicsTest, CgaOddLinesChangeTheirOwnRows) {
  showMode(0x04);
  Screen->paint();
  Window.clear();
  Guest[0xB8000 + CgaOddLines + 3 * 80] = 0x40;  // line 7, first pixel colour 1
  Screen->paint();
  EXPECT_EQ(Window.Areas, (std::vector<TArea>{{0, 14, 640, 16}}));
  EXPECT_EQ(Screen->backBuffer()[14 * 640 + 1], 0x55FFFFu);  // bright cyan
  EXPECT_EQ(Screen->backBuffer()[14 * 640 + 2], 0x000000u);

  // A mode change converts and shows the whole frame, in the new mode's layout.
  Window.clear();
  showMode(0x06);
  Palette.reset(findVideoMode(0x06)->ColourSelect);  // as the mode set does: white on black
  Screen->paint();
  EXPECT_EQ(Window.Presents.size(), 1u);
  EXPECT_EQ(Screen->backBuffer()[14 * 640 + 1], 0xFFFFFFu);  // 640 wide: bit 6 is pixel 1
  EXPECT_EQ(Screen->backBuffer()[14 * 640 + 0], 0x000000u);
}

TEST_F(ScreenGraphicsTest, GraphicsModeSizesTheClientAreaToTheFrame) {
  Screen->setGraphicsMode();
  EXPECT_EQ(Window.Width, 640);
  EXPECT_EQ(Window.Height, 400);
  EXPECT_EQ(Screen->FClientWidth.load(), 640);
  EXPECT_EQ(Screen->FClientHeight.load(), 400);
}

TEST_F(ScreenGraphicsTest, TextAfterGraphicsIsDrawnAfresh) {
  showMode(0x13);
  std::fill(Guest.begin() + 0xA0000, Guest.begin() + 0xA0000 + 64000, 15);
  Screen->paint();
  EXPECT_EQ(Screen->backBuffer()[0], 0xFFFFFFu);
  Window.clear();
  showMode(0x03);  // an unattached card's cells all read 0: a black page
  Screen->paint();
  EXPECT_EQ(Window.Presents.size(), 1u);
  EXPECT_EQ(Screen->bufferWidth(), 800);
  for (const uint32_t pixel : Screen->backBuffer()) ASSERT_EQ(pixel, 0u);
}

}  // namespace

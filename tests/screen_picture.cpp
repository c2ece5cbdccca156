// The card's picture (TVMVGACard::takePicture): its generation moves on exactly when something
// it shows changed, ChangedTop/Bottom name the lines that did, and a 16-colour frame is read
// from the planes with the start address, the line compare (split screen), panning and the
// plane enable, compared with the pixels worked out here bit by bit.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMGraphicsModes.h"
#include "ObjectPlugIn/VMPicture.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"

namespace {

// A card on a board, no screen: the picture is all there is. Public: the change table's steps
// work on it.
class PictureTest : public ::testing::Test {
 public:
  void SetUp() override {
    Board.FVMCPU = &CPU;
    Card.attachTo(&Board);
  }
  // INT 10h with AX and the other registers as given.
  void video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    TVMRegister& r = CPU.FVMRegister;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    Card.serveINT(0x10);
  }
  uint8_t* guest() { return Board.getMemory(); }
  // The 10-bit line compare over its three registers.
  void setLineCompare(uint32_t line) {
    TVMPlanarMemory& planes = Card.FPlanes;
    planes.setCrtc(CrtcLineCompare, static_cast<uint8_t>(line));
    planes.setCrtc(CrtcOverflow, static_cast<uint8_t>((planes.crtc(CrtcOverflow) & ~0x10) |
                                                      (line >> 8 & 1) << 4));
    planes.setCrtc(CrtcMaxScanLine, static_cast<uint8_t>((planes.crtc(CrtcMaxScanLine) & ~0x40) |
                                                         (line >> 9 & 1) << 6));
  }
  void setDac(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    Card.FPalette.setDac(index, {red, green, blue});
  }
  void setStart(uint32_t offset) {
    Card.FPlanes.setCrtc(CrtcStartHigh, static_cast<uint8_t>(offset >> 8));
    Card.FPlanes.setCrtc(CrtcStartLow, static_cast<uint8_t>(offset));
  }

  THostScope Host;
  TVMMainBoard Board;
  TVMCentreProcessorUnit CPU;
  TVMVGACard Card;
  TVMPicture Picture;
};

TEST_F(PictureTest, NothingBeforeTheCardIsReady) {
  TVMVGACard idle;  // never attached
  idle.takePicture(Picture);
  EXPECT_FALSE(Picture.Ready);
  EXPECT_EQ(Picture.Generation, 0u);
}

// One change after another to the same card, each followed by a take: whether the generation
// moved on, and the pixel lines the take says changed.
struct TChangeCase {
  const char* Name;
  std::function<void(PictureTest&)> Change;
  bool Moves;
  int32_t Top, Bottom;
};

TEST_F(PictureTest, GenerationMovesOnlyWhenWhatItShowsChanged) {
  const TChangeCase steps[] = {
      {"the first take", [](auto&) {}, true, 0, 0},
      {"nothing", [](auto&) {}, false, 0, 0},
      {"a cell written behind the card's back", [](auto& t) { t.guest()[0xB8000 + 2 * 81] = 'x'; },
       true, 0, 0},
      {"an attribute", [](auto& t) { t.guest()[0xB8000 + 2 * 81 + 1] = 0x1E; }, true, 0, 0},
      {"the same byte again", [](auto& t) { t.guest()[0xB8000 + 2 * 81] = 'x'; }, false, 0, 0},
      {"the cursor", [](auto& t) { t.video(0x0200, 0, 0, 0x0304); }, true, 0, 0},
      {"the cursor's shape", [](auto& t) { t.video(0x0100, 0, 0x0007); }, true, 0, 0},
      {"a page not shown", [](auto& t) { t.guest()[0xB8000 + 4096] = 'y'; }, false, 0, 0},
      {"mode 13h", [](auto& t) { t.video(0x0013); }, true, 0, 200},
      {"nothing in 13h", [](auto&) {}, false, 0, 0},
      {"lines 57 and 60",
       [](auto& t) {
         t.guest()[0xA0000 + 57 * 320 + 5] = 9;
         t.guest()[0xA0000 + 60 * 320 + 319] = 9;
       },
       true, 57, 61},
      {"a byte rewritten unchanged", [](auto& t) { t.guest()[0xA0000 + 57 * 320 + 5] = 9; }, false,
       0, 0},
      {"the last line", [](auto& t) { t.guest()[0xA0000 + 199 * 320] = 1; }, true, 199, 200},
      {"a colour", [](auto& t) { t.setDac(9, 1, 2, 3); }, true, 0, 200},
      {"a colour set as it was", [](auto& t) { t.setDac(9, 1, 2, 3); }, false, 0, 0},
      {"memory past the frame", [](auto& t) { t.guest()[0xA0000 + 64000] = 7; }, false, 0, 0},
      {"mode 12h", [](auto& t) { t.video(0x0012); }, true, 0, 480},
      {"a plane byte of line 100",
       [](auto& t) { t.Card.FPlanes.setPlaneByte(2, 100 * 80 + 7, 0x10); }, true, 100, 101},
      {"a plane byte past the frame",
       [](auto& t) { t.Card.FPlanes.setPlaneByte(0, 480 * 80 + 3, 0xFF); }, false, 0, 0},
      // Line y shows what line y + 1 did: lines 99 and 100 change, and 479 now shows the byte
      // past the frame.
      {"the start address one line down", [](auto& t) { t.setStart(80); }, true, 99, 480},
      {"panning", [](auto& t) { t.Card.FPlanes.setAttribute(AcPanning, 1); }, true, 0, 480},
      {"back to text", [](auto& t) { t.video(0x0003); }, true, 0, 0},
  };
  uint64_t generation = 0;
  for (const TChangeCase& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Change(*this);
    Card.takePicture(Picture);
    EXPECT_TRUE(Picture.Ready);
    EXPECT_EQ(Picture.Generation != generation, step.Moves);
    EXPECT_EQ(Picture.ChangedTop, step.Top);
    EXPECT_EQ(Picture.ChangedBottom, step.Bottom);
    generation = Picture.Generation;
  }
}

TEST_F(PictureTest, TextPictureHoldsTheActivePageAndItsCursor) {
  guest()[0xB8000 + 4000 + 2 * (80 * 2 + 3)] = 'P';  // page 1, row 2, column 3
  guest()[0xB8000 + 4000 + 2 * (80 * 2 + 3) + 1] = 0x4E;
  video(0x0200, 0x0100, 0, 0x0207);  // page 1's cursor to row 2, column 7
  video(0x0501);                     // page 1 shown
  Card.takePicture(Picture);
  EXPECT_EQ(Picture.Kind, TVMPicture::TKind::Text);
  EXPECT_EQ(Picture.Mode, 3);
  ASSERT_EQ(Picture.Cells.size(), 80u * 25 * 2);
  EXPECT_EQ(Picture.Cells[2 * (80 * 2 + 3)], 'P');
  EXPECT_EQ(Picture.Cells[2 * (80 * 2 + 3) + 1], 0x4E);
  EXPECT_EQ(Picture.CursorColumn, 7);
  EXPECT_EQ(Picture.CursorRow, 2);
  EXPECT_EQ(Picture.Width, 0);
  EXPECT_TRUE(Picture.Pixels.empty());
}

TEST_F(PictureTest, PixelsAreIndexesAndColoursTheTable) {
  video(0x0013);
  guest()[0xA0000 + 3 * 320 + 4] = 200;
  Card.FPalette.setDac(200, {0x3F, 0x20, 0x01});
  Card.takePicture(Picture);
  EXPECT_EQ(Picture.Kind, TVMPicture::TKind::Pixels);
  EXPECT_EQ(Picture.Width, 320);
  EXPECT_EQ(Picture.Height, 200);
  EXPECT_EQ(Picture.ShowWidth, 640);
  EXPECT_EQ(Picture.ShowHeight, 400);
  EXPECT_EQ(Picture.Pixels[3 * 320 + 4], 200);
  EXPECT_EQ(Picture.Colours[200], 0xFF8204u);
  EXPECT_TRUE(Picture.Cells.empty());
}

// A handful of plane bytes, the pixels they make worked out by hand: line 0 of mode 12h, bytes
// 0 and 1 of each plane.
TEST_F(PictureTest, PlanarPixelsTakeOneBitFromEachPlane) {
  video(0x0012);
  Card.FPlanes.setPlaneByte(0, 0, 0b10000001);  // pixels 0 and 7 have bit 0
  Card.FPlanes.setPlaneByte(1, 0, 0b11000000);  // pixels 0 and 1 have bit 1
  Card.FPlanes.setPlaneByte(2, 0, 0b00000001);  // pixel 7 has bit 2
  Card.FPlanes.setPlaneByte(3, 0, 0b10000000);  // pixel 0 has bit 3
  Card.FPlanes.setPlaneByte(3, 1, 0b10000000);  // pixel 8 has bit 3
  Card.takePicture(Picture);
  ASSERT_EQ(Picture.Width, 640);
  ASSERT_EQ(Picture.Height, 480);
  EXPECT_EQ(Picture.ShowWidth, 640);
  EXPECT_EQ(Picture.ShowHeight, 480);
  const std::vector<uint8_t> line0(Picture.Pixels.begin(), Picture.Pixels.begin() + 10);
  EXPECT_EQ(line0, (std::vector<uint8_t>{0x0B, 0x02, 0, 0, 0, 0, 0, 0x05, 0x08, 0}));

  // Panned by 3 the picture starts at pixel 3; planes 1 and 3 left out, only bits 0 and 2 stay.
  Card.FPlanes.setAttribute(AcPanning, 3);
  Card.FPlanes.setAttribute(AcPlaneEnable, 0x05);
  Card.takePicture(Picture);
  const std::vector<uint8_t> panned(Picture.Pixels.begin(), Picture.Pixels.begin() + 6);
  EXPECT_EQ(panned, (std::vector<uint8_t>{0, 0, 0, 0, 0x05, 0}));
}

// A 16-colour frame from random planes, each pixel worked out here from the definition: line y
// starts at plane offset start + y * line bytes (wrapping at 64 KB); the lines whose first scan
// line lies past the line compare (two scan lines a line in the 200-line modes) start again from
// offset 0; panning shifts the picture left (below the split only with PanBelowSplit); the plane
// enable masks the index.
struct TPlanarCase {
  const char* Name;
  uint8_t Mode;
  uint32_t Start;
  uint8_t Offset;  // CRTC 13h: line bytes / 2
  uint32_t LineCompare;
  uint8_t Panning;
  bool PanBelowSplit;
  uint8_t PlaneEnable;
};
const TPlanarCase PlanarCases[] = {
    {"12h as set", 0x12, 0, 40, 0x3FF, 0, true, 0x0F},
    {"12h started later", 0x12, 0x1234, 40, 0x3FF, 0, true, 0x0F},
    {"12h wrapping at 64 KB", 0x12, 0xF000, 40, 0x3FF, 0, true, 0x0F},
    {"12h with wider lines", 0x12, 100, 44, 0x3FF, 0, true, 0x0F},
    {"12h split after line 300", 0x12, 0x4000, 40, 300, 0, true, 0x0F},
    {"12h panned", 0x12, 0x100, 40, 0x3FF, 5, true, 0x0F},
    {"12h split, both parts panned", 0x12, 0x2000, 40, 199, 3, true, 0x0F},
    {"12h split, the lower part still", 0x12, 0x2000, 40, 199, 3, false, 0x0F},
    {"12h planes 0 and 2 only", 0x12, 0, 40, 0x3FF, 0, true, 0x05},
    {"10h split and panned", 0x10, 0x8000, 40, 100, 7, true, 0x0F},
    {"0Dh split, scan lines doubled", 0x0D, 0x0800, 20, 99, 2, false, 0x0F},
    {"0Eh split at an odd scan line", 0x0E, 0x0400, 40, 150, 0, true, 0x0F},
    {"split before the first line", 0x12, 0x3000, 40, 0, 0, true, 0x0F},
};

class PlanarPictureTest : public PictureTest, public ::testing::WithParamInterface<TPlanarCase> {};

TEST_P(PlanarPictureTest, FrameIsReadFromThePlanesAsTheRegistersSay) {
  const TPlanarCase& c = GetParam();
  video(c.Mode);
  std::mt19937 random(static_cast<uint32_t>(c.Start * 31 + c.LineCompare));
  for (int32_t plane = 0; plane < PlaneCount; ++plane)
    for (uint32_t offset = 0; offset < PlaneBytes; ++offset)
      Card.FPlanes.setPlaneByte(plane, offset, static_cast<uint8_t>(random()));
  setStart(c.Start);
  Card.FPlanes.setCrtc(CrtcOffset, c.Offset);
  setLineCompare(c.LineCompare);
  Card.FPlanes.setAttribute(AcPanning, c.Panning);
  const uint8_t control = Card.FPlanes.attribute(AcModeControl);
  Card.FPlanes.setAttribute(
      AcModeControl, static_cast<uint8_t>(c.PanBelowSplit ? control & ~0x20 : control | 0x20));
  Card.FPlanes.setAttribute(AcPlaneEnable, c.PlaneEnable);
  Card.takePicture(Picture);

  const TVMVideoMode& mode = *findVideoMode(c.Mode);
  ASSERT_EQ(Picture.Width, mode.Width);
  ASSERT_EQ(Picture.Height, mode.Height);
  const uint32_t lineBytes = 2u * c.Offset;
  const int32_t scanLines = mode.Height == 200 ? 2 : 1;
  int32_t splitAt = -1;  // the first line below the split
  int32_t wrong = 0;
  for (int32_t y = 0; y < mode.Height; ++y) {
    const bool below = static_cast<uint32_t>(y * scanLines) > c.LineCompare;
    if (below && splitAt < 0) splitAt = y;
    const uint32_t start = below ? (y - splitAt) * lineBytes : c.Start + y * lineBytes;
    const int32_t pan = !below || c.PanBelowSplit ? c.Panning : 0;
    for (int32_t x = 0; x < mode.Width; ++x) {
      const uint32_t bit = static_cast<uint32_t>(x + pan);
      const uint32_t offset = (start + bit / 8) & 0xFFFF;
      uint8_t index = 0;
      for (int32_t plane = 0; plane < PlaneCount; ++plane)
        index |= ((Card.FPlanes.planeByte(plane, offset) >> (7 - bit % 8)) & 1) << plane;
      index &= c.PlaneEnable;
      const uint8_t got = Picture.Pixels[static_cast<size_t>(y) * mode.Width + x];
      if (got != index && ++wrong <= 3)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int(got) << ", expected "
                      << int(index);
    }
  }
  EXPECT_EQ(wrong, 0);
  // The same frame again: nothing changed.
  const uint64_t generation = Picture.Generation;
  Card.takePicture(Picture);
  EXPECT_EQ(Picture.Generation, generation);
}

INSTANTIATE_TEST_SUITE_P(Registers, PlanarPictureTest, ::testing::ValuesIn(PlanarCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param.Name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace

// Small boot sectors run on the whole machine: a hostile video guest that must leave
// everything outside video memory alone, and a boot sector that finds the geometry of
// diskettes of every standard size and reads their last sector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2EMachine.h"

namespace {

constexpr uint32_t DoneAddress = 0x5FE;
constexpr uint32_t ResultsAddress = 0x600;

TEST(HostileGuest, VideoRequestsStayInsideVideoMemory) {
  const std::vector<uint8_t> program = readBuiltFile("tests/guest/hostile_video.bin");
  ASSERT_EQ(program.size(), 512u) << "tests/guest/hostile_video.bin was not built";
  TE2EMachine m(program);
  std::vector<uint8_t> before(m.board().getMemory(), m.board().getMemory() + GuestMemorySize);
  ASSERT_TRUE(m.runUntil([&] { return m.board().readWord(DoneAddress) == 0x4B4F; }, 5'000'000))
      << "halted: " << m.cpu().isHalted();
  EXPECT_FALSE(m.cpu().isHalted());
  EXPECT_TRUE(m.Scope.Host.messages().empty());
  // Only the guest's own words, its stack, the data area and video memory may change.
  for (uint32_t i = 0; i < static_cast<uint32_t>(GuestMemorySize); ++i) {
    if (i >= 0x400 && i < 0x500) continue;    // BIOS data area
    if (i >= 0x5FE && i < 0x600) continue;    // the result word
    if (i >= 0x7B00 && i < 0x7C00) continue;  // the stack
    if (i >= VGAVideoMemory && i < VGAVideoMemory + VGAVideoBytes) continue;
    ASSERT_EQ(m.board().readByte(static_cast<int32_t>(i)), before[i]) << std::hex << i;
  }
  for (int page = 0; page < VGAPageCount; ++page) {
    EXPECT_LT(m.card().getCursor(static_cast<uint8_t>(page)).Row, 256);
    EXPECT_LT(m.card().getCursor(static_cast<uint8_t>(page)).Column, 256);
  }
}

struct TFloppyCase {
  const char* Name;
  uint32_t Size;
  uint16_t BX, CX, DX;  // from INT 13h AH=08h
};

void PrintTo(const TFloppyCase& c, std::ostream* os) {
  *os << c.Name;
}

class FloppyBoot : public ::testing::TestWithParam<TFloppyCase> {};

// The boot sector reads the last sector at the geometry that AH=08h reported; it holds
// "LAST" only where that geometry puts it.
TEST_P(FloppyBoot, FindsTheGeometryAndReadsTheLastSector) {
  const TFloppyCase& c = GetParam();
  const std::vector<uint8_t> program = readBuiltFile("tests/guest/floppy_geometry.bin");
  ASSERT_EQ(program.size(), 512u) << "tests/guest/floppy_geometry.bin was not built";
  std::vector<uint8_t> disk(c.Size, 0);
  std::copy(program.begin(), program.end(), disk.begin());
  const char marker[] = "LAST";
  std::copy(marker, marker + 4, disk.end() - 512);
  TE2EMachine m(disk);
  ASSERT_TRUE(m.runUntilScreenHas("last sector", 200'000)) << m.screen();
  EXPECT_NE(m.screen().find("last sector ok"), std::string::npos) << m.screen();
  EXPECT_EQ(m.board().readWord(DoneAddress), 0x4B4F);
  EXPECT_EQ(m.board().readWord(ResultsAddress), c.BX);
  EXPECT_EQ(m.board().readWord(ResultsAddress + 2), c.CX);
  EXPECT_EQ(m.board().readWord(ResultsAddress + 4), c.DX);
  EXPECT_EQ(m.board().readByte(ResultsAddress + 6), c.CX & 0xFF) << "parameter table";
}

INSTANTIATE_TEST_SUITE_P(Sizes, FloppyBoot,
                         ::testing::Values(TFloppyCase{"160K", 163840, 0x0001, 0x2708, 0x0001},
                                           TFloppyCase{"180K", 184320, 0x0001, 0x2709, 0x0001},
                                           TFloppyCase{"320K", 327680, 0x0001, 0x2708, 0x0101},
                                           TFloppyCase{"360K", 368640, 0x0001, 0x2709, 0x0101},
                                           TFloppyCase{"720K", 737280, 0x0003, 0x4F09, 0x0101},
                                           TFloppyCase{"1200K", 1228800, 0x0002, 0x4F0F, 0x0101},
                                           TFloppyCase{"1440K", 1474560, 0x0004, 0x4F12, 0x0101},
                                           TFloppyCase{"2880K", 2949120, 0x0006, 0x4F24, 0x0101}));

}  // namespace

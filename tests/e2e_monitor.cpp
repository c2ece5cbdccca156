// End-to-end tests of the bundled boot disk: the machine boots the built DOS.bin with the
// built firmware, and the tests type monitor commands and check what the screen shows, the
// way a user sitting at the window would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "E2EMachine.h"
#include "ObjectPlugIn/VMClassMagneticDisk.h"

namespace {

// Boots a machine from the disk image for each test and drives it by keyboard: SetUp runs the
// guest to its first prompt, then a test types, lets the guest run until a prompt or a wanted
// screen state appears, and compares text rows, cell attributes and the cursor. Row numbers are
// absolute: the title bar is row 0, the banner fills rows 1 to 4 and the first prompt stands in
// row 5, so a longer banner would shift what several tests expect. The image size is 80 cylinders
// x 2 heads x 18 sectors x 512 bytes.
constexpr size_t DiskBytes = 1474560;

class MonitorTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the bodies may use M without
  // checking it for null.
  void SetUp() override {
    Disk = readBuiltFile("run/DOS.bin");
    ASSERT_EQ(Disk.size(), DiskBytes) << "run/DOS.bin was not built";
    M = std::make_unique<TE2EMachine>(Disk);
    ASSERT_TRUE(M->runUntilPrompt()) << M->screen();
  }
  // Stays as read from the file, as the reference for the disk test, which compares the machine's
  // image with it.
  std::vector<uint8_t> Disk;
  std::unique_ptr<TE2EMachine> M;
};

TEST_F(MonitorTest, BootShowsBannerMachineFactsAndPrompt) {
  // rfind with position 0 tests for a prefix; the rest of the row holds the clock and is left out
  // of the comparison.
  EXPECT_EQ(M->row(0).rfind(" VUVuve machine monitor", 0), 0u) << M->screen();
  EXPECT_EQ(M->row(1), "VUVuve machine monitor");
  EXPECT_EQ(M->row(2), "Memory: 639 KB conventional (INT 12h), 768 KB extended (INT 15h)");
  // 0021h has bit 0 set (diskette present), bits 6-7 clear (one drive) and bits 4-5 = 10b (80x25
  // colour); the COM and LPT count bits are zero.
  EXPECT_EQ(M->row(3), "Equipment 0021h (INT 11h): 1 diskette drive, 80x25 colour, 0 COM, 0 LPT");
  EXPECT_EQ(M->row(4), "Booted from drive 00h. Type help for the commands.");
  EXPECT_EQ(M->row(5), ">");
  // The title bar is bright white on blue across the whole row.
  for (int32_t c = 0; c < 80; ++c) ASSERT_EQ(M->card().getAttributeAt(c, 0), 0x1F) << c;
}

TEST_F(MonitorTest, TitleBarClockFollowsTheTickCount) {
  std::string title = M->row(0);
  // On a shorter row, size() - 8 would wrap around and substr would throw, so the test stops here
  // first.
  ASSERT_GE(title.size(), 8u);
  EXPECT_EQ(title.substr(title.size() - 8), "12:34:56");
  // 19 ticks (1.04 s) later, while the monitor waits for a key.
  ASSERT_TRUE(M->tick(19));
  // At about 18.2 ticks a second, 18 ticks are 0.99 s and 19 are the first whole count past one
  // second, which is why the clock must now show the next second.
  ASSERT_TRUE(M->runUntil([&] { return M->row(0).find("12:34:57") != std::string::npos; }, 100'000))
      << M->row(0);
  EXPECT_EQ(M->card().getCursor(0).Row, 5) << "drawing the clock must leave the cursor alone";
  EXPECT_EQ(M->card().getCursor(0).Column, 2);
}

struct TCommandCase {
  // Typed goes in as keystrokes, control characters included; Shows may appear anywhere on the
  // screen.
  const char* Typed;
  const char* Shows;
};

// MonitorTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class MonitorCommandTest : public MonitorTest,
                           public ::testing::WithParamInterface<TCommandCase> {};

TEST_P(MonitorCommandTest, ShowsItsAnswer) {
  ASSERT_TRUE(M->command(GetParam().Typed)) << M->screen();
  EXPECT_NE(M->screen().find(GetParam().Shows), std::string::npos) << M->screen();
}

// The tick count is matched by its leading digits: 12:34:56 is about 824,680 ticks, or 000C9568h,
// and the low digits stay free. "mode 405" must not pass as "mode 40". In "hepl\b\blp" two
// Backspaces leave "he", and "lp" completes it; Esc drops "xyz". The escape \x1b ends before
// "help" because h is no hex digit; a word starting with a to f would be swallowed into it.
INSTANTIATE_TEST_SUITE_P(
    Commands, MonitorCommandTest,
    ::testing::Values(TCommandCase{"help", "  reboot    boot from the diskette again"},
                      TCommandCase{"HELP", "Commands:"},
                      TCommandCase{"   time", "Time 12:34:56, tick count 000C9"},
                      TCommandCase{"date", "Date 2024-03-15"},
                      TCommandCase{"mem", "Memory: 639 KB conventional"},
                      TCommandCase{"frobnicate x", "Unknown command: frobnicate (type help)"},
                      TCommandCase{"mode 7", "Usage: mode 40 | mode 80"},
                      TCommandCase{"mode 405", "Usage: mode 40 | mode 80"},
                      TCommandCase{"hepl\b\blp", "Commands:"},
                      TCommandCase{"xyz\x1bhelp", "Commands:"}),
    [](const ::testing::TestParamInfo<TCommandCase>& info) {
      // Test names allow no blanks or control characters, which Typed contains, so the index names
      // the case.
      return "Case" + std::to_string(info.index);
    });

TEST_F(MonitorTest, BackspaceErasesOnScreenAndEmptyLineIsIgnored) {
  M->type("ab\b");
  ASSERT_TRUE(M->runUntil([&] { return M->card().getCursor(0).Column == 3; })) << M->screen();
  EXPECT_EQ(M->row(5), "> a");
  M->type("\b\b\b");  // more Backspaces than characters stop at the prompt
  ASSERT_TRUE(M->runUntilPrompt());
  EXPECT_EQ(M->row(5), ">");
  // Enter on an empty line puts the new prompt directly in row 6; an error message would have
  // pushed it further down.
  ASSERT_TRUE(M->command(""));
  EXPECT_EQ(M->row(6), ">");
}

TEST_F(MonitorTest, KeysShowsEachKeyWordUntilEsc) {
  M->type("keys\r");
  ASSERT_TRUE(M->runUntilScreenHas("Esc ends."));
  M->type("a1");
  // Keys are reported in the order typed, so once the line for '1' shows, the line for 'a' checked
  // next is there too.
  ASSERT_TRUE(M->runUntilScreenHas("char 31h  '1'")) << M->screen();
  EXPECT_NE(M->screen().find("  key word 1E61h  scan 1Eh  char 61h  'a'"), std::string::npos);
  M->type("\x1b");
  ASSERT_TRUE(M->runUntilPrompt()) << M->screen();
  // Esc arrives as two words: 0100h from the key-down, then 011Bh from the character.
  EXPECT_NE(M->screen().find("  key word 0100h  scan 01h  char 00h"), std::string::npos);
  EXPECT_NE(M->screen().find("  key word 011Bh  scan 01h  char 1Bh"), std::string::npos)
      << M->screen();
}

TEST_F(MonitorTest, ColorsDrawsEachAttributeInItself) {
  ASSERT_TRUE(M->command("colors"));
  // Finds the first row of the grid, background 0; the other backgrounds follow one row each.
  const int32_t first = M->lastRowStartingWith("  00  01  02");
  ASSERT_GE(first, 0) << M->screen();
  for (int32_t background = 0; background < 8; ++background)
    for (int32_t foreground = 0; foreground < 16; ++foreground) {
      const int32_t column = 2 + foreground * 4;  // " XX " cells after one blank
      // The background is the high four bits: background 1 with foreground 15 gives 1Fh, expected
      // at column 62 of the second grid row.
      const uint8_t attribute = static_cast<uint8_t>(background * 16 + foreground);
      ASSERT_EQ(M->card().getAttributeAt(column, first + background), attribute)
          << "background " << background << " foreground " << foreground;
    }
}

// The codes stand 32 to a row, two cells apart, after a four-cell label. Code 0Dh must be a
// character in column 30 of the first row, not a carriage return.
TEST_F(MonitorTest, CharsShowsAll256CodesControlCodesIncluded) {
  ASSERT_TRUE(M->command("chars"));
  const int32_t first = M->lastRowStartingWith("00:");
  ASSERT_GE(first, 0) << M->screen();
  for (int32_t code = 0; code < 256; ++code)
    ASSERT_EQ(M->card().getCharAt(4 + (code % 32) * 2, first + code / 32), code) << code;
}

TEST_F(MonitorTest, ModeSwitchesColumnsAndKeepsTheTitleBar) {
  ASSERT_TRUE(M->command("mode 40")) << M->screen();
  EXPECT_EQ(M->card().FColumns.load(), 40);
  // The message in row 1, right under the title bar, shows that the mode switch also cleared the
  // old text.
  EXPECT_EQ(M->row(1), "Mode set: 40 columns");
  EXPECT_EQ(M->row(0).rfind(" VUVuve machine monitor", 0), 0u);
  ASSERT_TRUE(M->command("mode 80"));
  EXPECT_EQ(M->card().FColumns.load(), 80);
  EXPECT_EQ(M->row(1), "Mode set: 80 columns");
}

TEST_F(MonitorTest, LongOutputScrollsTheBodyUnderTheTitleBar) {
  // Three help texts overflow the 24 rows below the title bar, so the prompt ends up in the bottom
  // row.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(M->command("help"));
  EXPECT_EQ(M->row(0).rfind(" VUVuve machine monitor", 0), 0u) << M->screen();
  EXPECT_EQ(M->row(23), "  reboot    boot from the diskette again");
  EXPECT_EQ(M->row(24), ">");
  // Lines scrolled in are blanks in the text attribute, not black zero cells.
  EXPECT_EQ(M->card().getAttributeAt(79, 24), 0x07);
}

TEST_F(MonitorTest, DiskWritesTheLastSectorAndReadsItBack) {
  ASSERT_TRUE(M->command("disk")) << M->screen();
  // One string with line breaks checks that the three lines follow each other directly, with both
  // statuses zero.
  EXPECT_NE(M->screen().find("  write status 00h\n  read back status 00h\n"
                             "  512 bytes match. Disk check passed."),
            std::string::npos)
      << M->screen();
  const uint8_t* last = M->machine().magneticDisk()->image() + DiskBytes - 512;
  // The explicit length of 18 compares just the start of the sector and needs no terminating zero
  // there.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(last), 18), "VUVuve disk check ");
  // The rest of the disk, the file system included, is as it was.
  EXPECT_TRUE(std::equal(Disk.begin(), Disk.end() - 512, M->machine().magneticDisk()->image()));
}

TEST_F(MonitorTest, RebootLoadsTheMonitorAgain) {
  // Clearing the screen removes the first banner, so "Memory:" in row 2 can come only from the
  // monitor started again.
  ASSERT_TRUE(M->command("cls"));
  EXPECT_EQ(M->row(1), ">");
  M->type("reboot\r");
  ASSERT_TRUE(M->runUntil([&] { return M->row(2).rfind("Memory:", 0) == 0; })) << M->screen();
  // Row 2 is drawn before the rest of the banner; waiting for the prompt lets the start finish.
  ASSERT_TRUE(M->runUntilPrompt());
  EXPECT_EQ(M->row(1), "VUVuve machine monitor");
}

}  // namespace

// Machine frame: guest memory, the device table, image loading with its messages, the
// log path and the debug record layout.
#include <gtest/gtest.h>

#include "DebugMsgCtrls.h"
#include "TestDir.h"
#include "TestHost.h"
#include "VMClassBIOS.h"
#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

namespace {

// Exercises the board without running a guest: memory access, the table from interrupt vectors to
// devices, loading of the three image files, and the log and debug output. THostScope stands in
// for the host and collects messages, log entries and debug records, which the tests compare with
// what the board reports. It has to exist before the board, because the board's constructor
// already logs. The loading tests write their files into a temporary directory first, since
// loadBIOS opens them by relative name.
TEST(MainBoard, FreshMemoryIsZeroExceptTheLastByte) {
  THostScope scope;
  TVMMainBoard board;
  // The highest real-mode address, FFFF:FFFF, is FFFF0h + FFFFh = 10FFEFh, so this size covers
  // exactly what a segment and offset can reach.
  EXPECT_EQ(board.FMemorySize, 0x10FFF0);
  EXPECT_EQ(board.readByte(0x10FFEF), 0xFF);
  EXPECT_EQ(board.readByte(0x10FFEE), 0x00);
  EXPECT_EQ(board.readByte(0), 0x00);
  EXPECT_TRUE(scope.Log.has(LogProgress, "Apply memory in Motherboard have success!"));
}

TEST(MainBoard, WordsAreLittleEndianAtAnyAlignment) {
  THostScope scope;
  TVMMainBoard board;
  // An odd address, so word access must work across an alignment boundary.
  board.writeByte(0x1235, 0x34);
  board.writeByte(0x1236, 0x12);
  EXPECT_EQ(board.readWord(0x1235), 0x1234);
  board.writeWord(0x2001, 0xBEEF);
  EXPECT_EQ(board.readByte(0x2001), 0xEF);
  EXPECT_EQ(board.readByte(0x2002), 0xBE);
}

// A device that claims the vectors it is given and records the calls that reach it, so a test can
// see where the board sent an interrupt.
class TVectorDevice : public TVMDevice {
 public:
  explicit TVectorDevice(TArrINT vectors) : Vectors(std::move(vectors)) {}
  void initDevice() override { ++Inits; }
  // Replaces whatever the list held; what the board registers for this device is exactly Vectors.
  void getINTs(TArrINT& list) override { list = Vectors; }
  void serveINT(uint8_t vector) override { Served.push_back(vector); }
  TArrINT Vectors;
  int Inits = 0;
  std::vector<uint8_t> Served;
};

TEST(MainBoard, LaterDeviceWinsASharedVectorAndOthersStayNull) {
  THostScope scope;
  TVMMainBoard board;
  TVectorDevice first({0x10, 0x11});
  TVectorDevice second({0x11});
  TVMDevice silent;  // overrides nothing: serves no vector
  // The order matters: both devices claim 11h, and the one added later takes over that entry while
  // 10h stays with the first.
  board.addDevice(&first);
  board.addDevice(&second);
  board.addDevice(&silent);
  EXPECT_EQ(first.Inits, 1);
  EXPECT_EQ(board.deviceAt(0x10), &first);
  EXPECT_EQ(board.deviceAt(0x11), &second);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int v = 0; v < 256; ++v) {
    if (v != 0x10 && v != 0x11) {
      EXPECT_EQ(board.deviceAt(static_cast<uint8_t>(v)), nullptr) << v;
    }
  }
  // One entry past the last vector; deviceAt takes a uint8_t and can't reach it, so the table is
  // read directly.
  EXPECT_EQ(board.FDevices[256], nullptr);
  board.callDeviceINT(0x11);
  EXPECT_EQ(second.Served, std::vector<uint8_t>{0x11});
  EXPECT_TRUE(first.Served.empty());
}

// Byte i is seed + 7i modulo 256: seed 1 gives 1, 8, 15 and so on. As 7 is odd, the values repeat
// only after 256 bytes, so data loaded a few bytes off its place doesn't match, and different
// seeds tell the files apart.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

struct TLoadCase {
  const char* Name;
  // Zero is not the same as absent: it would write an empty file.
  int BootSize, IntSize, StuffSize;  // -1: file absent
  uint8_t Status;
  // The complete list of messages in order; empty when loading succeeds.
  std::vector<std::string> Shown;
};

class ImageLoading : public ::testing::TestWithParam<TLoadCase> {};

TEST_P(ImageLoading, ReportsAndStopsAtTheFirstBadFile) {
  const TLoadCase& c = GetParam();
  THostScope scope;
  TTempCwd dir;
  if (c.BootSize >= 0) dir.write("DOS.bin", pattern(static_cast<size_t>(c.BootSize), 1));
  if (c.IntSize >= 0)
    dir.write("BIOSData/VirtualBIOS_INT.bin", pattern(static_cast<size_t>(c.IntSize), 2));
  if (c.StuffSize >= 0)
    dir.write("BIOSData/VirtualBios_0xf0000.bin", pattern(static_cast<size_t>(c.StuffSize), 3));
  TVMMainBoard board;
  EXPECT_EQ(board.loadBIOS(), c.Status);
  // Comparing the whole list proves that loading stops at the first bad file: with both BIOS files
  // absent, only the BIOS_INT message may appear.
  EXPECT_EQ(scope.Host.messages(), c.Shown);
  for (const std::string& caption : scope.Host.captions()) EXPECT_EQ(caption, "Tips");
  // Shown is empty for a successful load, so the log is checked for the failing cases only.
  for (const std::string& text : c.Shown) {
    EXPECT_TRUE(scope.Log.has(c.Status == 0 ? 2 : 1, text));
  }
}

// The files need at least 512, 1280 and 1024 bytes, and the short cases are each one byte below
// that. 1280 is 256 vectors of 4 bytes plus the 256 bytes of the BIOS data area. Longer files are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageLoading,
    ::testing::Values(
        TLoadCase{"AllPresent", 512, 1280, 1024, BIOSLoaded, {}},
        TLoadCase{"AllLonger", 4096, 2000, 5000, BIOSLoaded, {}},
        TLoadCase{
            "NoBootImage", -1, 1280, 1024, BIOSNotFound, {"Can not find the execution file!"}},
        TLoadCase{
            "ShortBootImage", 511, 1280, 1024, BIOSShortFile, {"Can not read the execution file!"}},
        TLoadCase{"NoBiosFolder", 512, -1, -1, BIOSNotFound, {"Can not find the BIOS_INT file!"}},
        TLoadCase{"ShortVectorTable",
                  512,
                  1279,
                  1024,
                  BIOSShortFile,
                  {"Can not read the BIOS_INT file!"}},
        TLoadCase{
            "NoHandlerCode", 512, 1280, -1, BIOSNotFound, {"Can not find the BIOS_Stuff file!"}},
        TLoadCase{"ShortHandlerCode",
                  512,
                  1280,
                  1023,
                  BIOSShortFile,
                  {"Can not read the BIOS_Stuff file!"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ImageLoadingPlacement, ImagesLandAtTheirAddressesAndKeyboardWordsAreReset) {
  THostScope scope;
  TTempCwd dir;
  // The boot and vector images are longer than what gets loaded, so a read that takes too much
  // would show up right behind the loaded part.
  auto boot = pattern(600, 1), vectors = pattern(1400, 2), stuff = pattern(1024, 3);
  dir.write("DOS.bin", boot);
  dir.write("BIOSData/VirtualBIOS_INT.bin", vectors);
  dir.write("BIOSData/VirtualBios_0xf0000.bin", stuff);
  TVMMainBoard board;
  ASSERT_EQ(board.loadBIOS(), BIOSLoaded);
  EXPECT_EQ(board.readByte(0x7C00), boot[0]);
  EXPECT_EQ(board.readByte(0x7DFF), boot[511]);
  EXPECT_EQ(board.readByte(0x7E00), 0) << "only the first sector is the boot sector";
  EXPECT_EQ(board.readByte(0x0000), vectors[0]);
  EXPECT_EQ(board.readByte(0x04FF), vectors[0x4FF]);
  EXPECT_EQ(board.readByte(0x0500), 0) << "a longer vector table image loads only 1280 bytes";
  EXPECT_EQ(board.readByte(0xF0000), stuff[0]);
  EXPECT_EQ(board.readByte(0xF03FF), stuff[0x3FF]);
  // Head equal to tail means an empty keyboard buffer. The vector image covers these words too and
  // would leave BFB8h at 41Ah, so they have to be set after it is loaded.
  EXPECT_EQ(board.readWord(0x41A), 0x041E);
  EXPECT_EQ(board.readWord(0x41C), 0x041E);
  for (const char* note :
       {"Found the execution file!", "Read the execution file!", "Found the BIOS_INT file!",
        "Read the BIOS_INT file!", "Found the BIOS_Stuff file!", "Read the BIOS_Stuff file!"})
    EXPECT_TRUE(scope.Log.has(LogProgress, note)) << note;
}

// The boot sector is loaded first and stays in memory when a later file fails.
TEST(ImageLoadingPlacement, MissingFolderLeavesBootSectorAndAZeroVectorTable) {
  THostScope scope;
  TTempCwd dir;
  dir.write("DOS.bin", pattern(512, 9));
  TVMMainBoard board;
  EXPECT_EQ(board.loadBIOS(), BIOSNotFound);
  EXPECT_EQ(board.readByte(0x7C00), 9);
  // The range includes the keyboard words at 41Ah and 41Ch: a failed load returns before setting
  // them.
  for (int a = 0; a < 0x500; ++a) ASSERT_EQ(board.readByte(a), 0) << a;
}

// Refuses every record, to bring out how a failed log write is reported.
class TFailingLog : public TVMLogRecorder {
 public:
  bool writeRecord(const std::string&, int32_t, const std::string&) override { return false; }
};

TEST(Logging, DroppedWithoutRecorderAndAFailedWriteIsShown) {
  THostScope scope;
  LogRecorder.store(nullptr);
  TVMMainBoard quiet;  // logs while no recorder exists: nothing is shown
  EXPECT_TRUE(scope.Host.messages().empty());
  TFailingLog failing;
  LogRecorder.store(&failing);
  // The constructor's log entry is what fails here; it must lead to exactly one message.
  TVMMainBoard board;
  EXPECT_EQ(scope.Host.messages(),
            std::vector<std::string>{"A Unknow Error Emerge When Write Log"});
  // The failing recorder is destroyed before scope is, so the pointer must not be left on it.
  LogRecorder.store(&scope.Log);
}

TEST(DebugChannel, RecordLayoutIsPackedLittleEndian) {
  // The two numbers have differing bytes, so swapped fields or a wrong byte order can't go
  // unnoticed.
  auto record = buildDebugRecord(0x01020304, 0xA0B0C0D0, "ax:5");
  ASSERT_EQ(record.size(), 16u);
  // Three 4-byte fields without padding: both numbers, then the text length, 4 for "ax:5".
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 12),
            (std::vector<uint8_t>{4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 4, 0, 0, 0}));
  EXPECT_EQ(std::string(record.begin() + 12, record.end()), "ax:5");
  // Empty text leaves the bare 12-byte header, with no terminating zero added.
  EXPECT_EQ(buildDebugRecord(1, 2, "").size(), 12u);
}

TEST(DebugChannel, TextGoesToDebugOutputEvenWithoutViewer) {
  THostScope scope;
  EXPECT_EQ(sendDebugText("cs:0"), 0);
  EXPECT_EQ(scope.Host.debugTexts(), std::vector<std::string>{"cs:0"});
  ASSERT_EQ(scope.Host.Records.size(), 1u);
  // 12 header bytes plus the 4 characters of "cs:0".
  EXPECT_EQ(scope.Host.Records[0].size(), 16u);
}

}  // namespace

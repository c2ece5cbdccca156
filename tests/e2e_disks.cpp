// Whole machines with disks: the test hard disk (tests/guest/hard_disk.img: an MBR of ours,
// a FAT partition made with sfdisk and mtools, a boot sector of ours that loads HDPROG.BIN)
// boots from C:, reboots through INT 19h, reads its files and writes one, which stays in
// memory or with --write reaches the image; and a guest that reads both diskette drives sees
// B:'s diskette changed while it runs (tests/guest/disk_swap.asm).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "E2EMachine.h"
#include "ObjectPlugIn/VMClassFixedDisk.h"
#include "ObjectPlugIn/VMClassMagneticDisk.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"

namespace {
namespace fs = std::filesystem;
constexpr uint32_t Sector = 512;

std::vector<uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The machine of a TE2EMachine rebuilt from `files`, with the test's own clock.
void rebuild(TE2EMachine& m, TVMMachineFiles files) {
  m.Machine.reset();
  m.Machine = std::make_unique<TVMPCMachine>(std::move(files));
  m.Machine->mainBoard()->FTime.FSource = [&m] { return m.Now.load(); };
}

// Waits, 20 s at most, until the screen shows one of `texts`; false if it never did.
bool waitForScreen(TE2EMachine& m, std::initializer_list<const char*> texts) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string screen = m.screen();
    for (const char* text : texts)
      if (screen.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class HardDiskBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    Image = readBuiltFile("tests/guest/hard_disk.img");
    ASSERT_EQ(Image.size(), 32130u * Sector) << "tests/guest/hard_disk.img was not built";
    M.Dir.write("hd.img", Image);
  }
  TVMMachineFiles files(bool write) {
    TVMMachineFiles f;
    f.DiskImage.clear();
    f.HardDisks[0] = (M.Dir.Dir / "hd.img").string();
    f.Boot = 'c';
    f.Write = write;
    f.BIOSDir = (M.Dir.Dir / "BIOSData").string();
    return f;
  }
  // Runs the guest on the processor thread until its program is done or a boot stage
  // gives up (the firmware would then wait for a key), 20 s at most; its screen then.
  std::string runProgram() {
    EXPECT_EQ(M.cpu().FVMRegister.dl, 0x80) << "the boot sector starts with DL = 80h";
    M.machine().startProcessorThread();
    EXPECT_TRUE(
        waitForScreen(M, {"HDPROG: done", "HDPROG: failed", "Press a key", "MBR:", "BOOT:"}));
    M.machine().stopProcessor();
    const std::string screen = M.screen();
    EXPECT_NE(screen.find("HDPROG: done"), std::string::npos) << screen;
    EXPECT_EQ(M.board().readWord(0x5FE), 0x4B4F);
    return screen;
  }

  TE2EMachine M{std::vector<uint8_t>(DiskImageBytes, 0)};
  std::vector<uint8_t> Image;
};

// Power-on loads the MBR, which starts the active partition's boot sector, which starts the
// program; that boots again through INT 19h, then finds the disk as INT 13h describes it
// (the geometry of the partition table), prints a file and reads back what it wrote. The
// image file stays as it was.
TEST_F(HardDiskBoot, BootsFromCThroughItsMBR) {
  rebuild(M, files(false));
  const std::string screen = runProgram();
  for (const char* line :
       {"HDPROG: booting again", "HDPROG: start 2 from drive 80", "geometry 2 x 255 x 63",
        "Hello from the FAT partition of drive C:", "WRITE.TXT: WRITTEN BY THE GUEST"})
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  EXPECT_TRUE(M.Scope.Log.has(LogProgress, "C: \"" + (M.Dir.Dir / "hd.img").string() +
                                               "\", 32130 sectors: 2 cylinders, 255 heads, 63 "
                                               "sectors per track (partition table)"));
  EXPECT_EQ(M.machine().drivesText(), "A: -  C: hd.img");
  M.Machine.reset();
  EXPECT_EQ(fileBytes(M.Dir.Dir / "hd.img"), Image);
}

#ifndef _WIN32
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// The bytes of a file in the root directory of the image's first partition, read through
// its FAT boot sector and directory (one cluster at most, as the test's files are).
std::string fileInPartition(const std::vector<uint8_t>& image, const std::string& name83) {
  const size_t bootSector = size_t{le(image, 446 + 8, 4)} * Sector;
  const uint32_t perCluster = image[bootSector + 0x0D], reserved = le(image, bootSector + 0x0E, 2);
  const uint32_t fats = image[bootSector + 0x10], rootEntries = le(image, bootSector + 0x11, 2);
  const uint32_t fatSectors = le(image, bootSector + 0x16, 2);
  const size_t root = bootSector + size_t{reserved + fats * fatSectors} * Sector;
  const size_t data = root + size_t{rootEntries} * 32;
  for (uint32_t e = 0; e < rootEntries; ++e) {
    const size_t entry = root + e * 32;
    if (std::memcmp(image.data() + entry, name83.data(), 11) != 0) continue;
    const size_t at = data + size_t{le(image, entry + 26, 2) - 2} * perCluster * Sector;
    return std::string(image.begin() + at, image.begin() + at + le(image, entry + 28, 4));
  }
  return "(no " + name83 + ")";
}

// With --write the sector the guest wrote is in the image once the machine saves, where the
// file system has WRITE.TXT; nothing else in the image changes.
TEST_F(HardDiskBoot, KeepsAWrittenSectorWithWrite) {
  TVMMachineFiles f = files(true);
  std::string error;
  ASSERT_TRUE(TVMPCMachine::prepareDisks(f, error)) << error;
  rebuild(M, std::move(f));
  runProgram();
  std::string failure;
  ASSERT_TRUE(M.machine().saveDisk(failure)) << failure;
  const std::vector<uint8_t> saved = fileBytes(M.Dir.Dir / "hd.img");
  ASSERT_EQ(saved.size(), Image.size());
  EXPECT_EQ(fileInPartition(saved, "WRITE   TXT"), "WRITTEN BY THE GUEST WRITE.TXT\r\n");
  EXPECT_EQ(fileInPartition(saved, "HELLO   TXT"), "Hello from the FAT partition of drive C:\r\n");
  EXPECT_EQ(fileInPartition(Image, "WRITE   TXT"), "ORIGINAL CONTENTS OF WRITE.TXT\r\n");
  size_t changed = 0;
  for (size_t s = 0; s < saved.size() / Sector; ++s)
    changed += std::memcmp(saved.data() + s * Sector, Image.data() + s * Sector, Sector) != 0;
  EXPECT_EQ(changed, 1u) << "sectors changed";
}
#endif

// A boot sector in A: reads A: and B:; B:'s diskette is changed and taken out by another
// thread while the processor thread runs it, and the guest sees each change once through
// INT 13h AH=16h, then the new diskette, then the empty drive.
TEST(DisketteSwap, AGuestSeesBChangeWhileItRuns) {
  std::vector<uint8_t> a = readBuiltFile("tests/guest/disk_swap.bin");
  ASSERT_EQ(a.size(), Sector) << "tests/guest/disk_swap.bin was not built";
  a.resize(DiskImageBytes, 0);
  std::memcpy(a.data() + Sector, "DISK-A..", 8);
  TE2EMachine m(a);
  for (const char* name : {"FIRST-B.", "SECOND-B"}) {
    std::vector<uint8_t> b(DiskImageBytes, 0);
    std::memcpy(b.data() + Sector, name, 8);
    m.Dir.write(std::string(name, 5) + ".img", b);
  }
  TVMMachineFiles files;
  files.DiskImage = (m.Dir.Dir / "DOS.bin").string();
  files.FloppyB = (m.Dir.Dir / "FIRST.img").string();
  rebuild(m, std::move(files));
  auto waitFor = [&](const char* text) { return waitForScreen(m, {text, "failed"}); };
  m.machine().startProcessorThread();
  ASSERT_TRUE(waitFor("B: no change"));
  EXPECT_NE(m.screen().find("A: DISK-A..\nB: FIRST-B.\n"), std::string::npos) << m.screen();

  std::string error;
  ASSERT_TRUE(m.machine().insertDiskette('b', (m.Dir.Dir / "SECON.img").string(), error)) << error;
  EXPECT_EQ(m.machine().drivesText(), "A: DOS.bin  B: SECON.img");
  EXPECT_TRUE(waitFor("B: change reported once"));
  EXPECT_NE(m.screen().find("B: changed\nB: SECOND-B\nB: change reported once"), std::string::npos)
      << m.screen();

  ASSERT_TRUE(m.machine().ejectDiskette('b', error)) << error;
  EXPECT_TRUE(waitFor("B: no diskette (80)"));
  m.machine().stopProcessor();
  EXPECT_EQ(m.screen().find("failed"), std::string::npos) << m.screen();
  EXPECT_EQ(m.machine().drivesText(), "A: DOS.bin  B: -");
}
}  // namespace

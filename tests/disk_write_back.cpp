// The --write store: sectors reach the image file in place and only the sectors written,
// the file is locked against a second writer, and images it must not write are refused; a
// hard-disk image is taken at any whole number of sectors.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "ObjectPlugIn/VMClassMagneticDisk.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"
#include "TestDir.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"
#include "VMClassPCMachine.h"

#ifndef _WIN32
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr size_t Sector = TVMDiskWriteBack::SectorBytes;

uint8_t imageByte(size_t i) {
  return static_cast<uint8_t>(i * 13 + i / 512);
}

std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DiskWriteBack : public ::testing::Test {
 protected:
  void SetUp() override {
    Original.resize(DiskImageBytes);
    for (size_t i = 0; i < Original.size(); ++i) Original[i] = imageByte(i);
    Cwd.write("disk.img", Original);
  }
  fs::path image() const { return Cwd.Dir / "disk.img"; }
  std::unique_ptr<TVMDiskWriteBack> open(std::chrono::milliseconds period = 0ms) {
    std::string error;
    auto store = TVMDiskWriteBack::open(image().string(), error, period);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }
  static std::vector<uint8_t> filled(size_t sectors, uint8_t value) {
    return std::vector<uint8_t>(sectors * Sector, value);
  }

  TTempCwd Cwd;
  std::vector<uint8_t> Original;
};

// Only the sectors written change, at their own offsets, with the latest copy of a sector
// rewritten before the flush; runs of sectors and single ones alike.
TEST_F(DiskWriteBack, FlushWritesTheNotedSectorsInPlace) {
  auto store = open();
  ASSERT_NE(store, nullptr);
  std::vector<uint8_t> expected = Original;
  const struct {
    size_t Sector, Count;
    uint8_t Value;
  } writes[] = {
      {0, 1, 0x11},     // the boot sector
      {5, 3, 0x22},     // a run
      {6, 1, 0x33},     // inside that run, later: wins
      {100, 2, 0x44},   // apart from the rest
      {2879, 1, 0x55},  // the last sector of a 1.44 MB image
  };
  for (const auto& w : writes) {
    const auto data = filled(w.Count, w.Value);
    ASSERT_TRUE(store->noteWrite(w.Sector * Sector, data.data(), data.size()));
    std::copy(data.begin(), data.end(), expected.begin() + w.Sector * Sector);
  }
  EXPECT_EQ(readFile(image()), Original) << "nothing reaches the file before the flush";
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(readFile(image()), expected);
  // A second flush with nothing pending changes nothing.
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(readFile(image()), expected);
}

// Ranges outside the file or not on sector bounds are refused and never reach it.
TEST_F(DiskWriteBack, RefusesRangesOutsideTheImage) {
  auto store = open();
  ASSERT_NE(store, nullptr);
  const auto data = filled(2, 0xEE);
  const struct {
    uint64_t Offset;
    size_t Bytes;
  } cases[] = {
      {DiskImageBytes - Sector, 2 * Sector},  // runs past the end
      {DiskImageBytes, Sector},               // starts at the end
      {UINT64_MAX - Sector + 1, Sector},      // would wrap around
      {Sector + 1, Sector},                   // not on a sector boundary
      {0, Sector - 1},                        // not whole sectors
  };
  for (const auto& c : cases)
    EXPECT_FALSE(store->noteWrite(c.Offset, data.data(), c.Bytes)) << c.Offset << "+" << c.Bytes;
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(readFile(image()), Original);
}

// Releasing the store saves what is pending and lets the next writer in; while it is held,
// a second writer is refused.
TEST_F(DiskWriteBack, ReleaseSavesAndUnlocks) {
  auto first = open();
  ASSERT_NE(first, nullptr);
  std::string error;
  EXPECT_EQ(TVMDiskWriteBack::open(image().string(), error), nullptr);
  EXPECT_NE(error.find("in use by another vuvuve"), std::string::npos) << error;

  const auto data = filled(1, 0x5A);
  ASSERT_TRUE(first->noteWrite(7 * Sector, data.data(), data.size()));
  first.reset();
  EXPECT_EQ(readFile(image())[7 * Sector], 0x5A);
  EXPECT_EQ(readFile(image())[8 * Sector], Original[8 * Sector]);

  auto second = open();
  EXPECT_NE(second, nullptr);
}

// Written sectors reach the file while the store runs, without a flush or a release.
TEST_F(DiskWriteBack, SavesEveryPeriodOnItsOwn) {
  auto store = open(10ms);
  ASSERT_NE(store, nullptr);
  const auto data = filled(1, 0xA5);
  ASSERT_TRUE(store->noteWrite(3 * Sector, data.data(), data.size()));
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (readFile(image())[3 * Sector] != 0xA5 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(readFile(image())[3 * Sector], 0xA5);
}

// Images the store must not write: each is refused with a message that says why, and the
// file is left as it was.
TEST_F(DiskWriteBack, RefusesImagesItMustNotWrite) {
  const struct {
    const char* Name;
    std::function<void(const fs::path&)> Prepare;
    const char* Message;
  } cases[] = {
      {"missing", [](const fs::path& p) { fs::remove(p); }, "cannot open"},
      {"folder", [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }, "not a file"},
      {"read-only",
       [](const fs::path& p) {
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       "is read-only"},
      {"odd size", [](const fs::path& p) { fs::resize_file(p, DiskImageBytes - 512); },
       "diskette's size"},
      {"empty", [](const fs::path& p) { fs::resize_file(p, 0); }, "has 0 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path p = Cwd.Dir / (std::string(c.Name) + ".img");
    Cwd.write(p.filename().string(), Original);
    c.Prepare(p);
    std::error_code ec;
    const auto before = fs::is_regular_file(p, ec) ? readFile(p) : std::vector<uint8_t>();
    std::string error;
    EXPECT_EQ(TVMDiskWriteBack::open(p.string(), error), nullptr);
    EXPECT_NE(error.find(c.Message), std::string::npos) << error;
    EXPECT_NE(error.find(p.string()), std::string::npos) << "names the file: " << error;
    if (fs::is_regular_file(p, ec)) {
      EXPECT_EQ(readFile(p), before);
    }
  }
}

// Every diskette size is taken.
TEST_F(DiskWriteBack, TakesEveryDisketteSize) {
  for (const TDiskGeometry& g : DiskGeometries) {
    fs::resize_file(image(), static_cast<uintmax_t>(g.bytes()));
    std::string error;
    auto store = TVMDiskWriteBack::open(image().string(), error);
    EXPECT_NE(store, nullptr) << g.bytes() << ": " << error;
    if (store) {
      EXPECT_EQ(store->size(), static_cast<uint64_t>(g.bytes()));
    }
  }
}
// A hard-disk image is any whole number of sectors, one sector up; other sizes are refused
// for it, and a diskette still takes only a diskette's sizes.
TEST_F(DiskWriteBack, TakesHardDiskImagesOfWholeSectors) {
  const struct {
    uint64_t Size;
    TVMImageKind Kind;
    const char* Refusal;  // null: taken
  } cases[] = {
      {Sector, TVMImageKind::FixedDisk, nullptr},
      {3 * Sector, TVMImageKind::FixedDisk, nullptr},
      {uint64_t{40} << 20, TVMImageKind::FixedDisk, nullptr},
      {DiskImageBytes, TVMImageKind::FixedDisk, nullptr},
      {1000, TVMImageKind::FixedDisk, "has 1000 bytes, which is not a whole number of 512-byte"},
      {0, TVMImageKind::FixedDisk, "is empty"},
      {3 * Sector, TVMImageKind::Diskette, "diskette's size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size));
    fs::resize_file(image(), c.Size);
    std::string error;
    auto store = TVMDiskWriteBack::open(image().string(), error, 0ms, c.Kind);
    if (c.Refusal == nullptr) {
      ASSERT_NE(store, nullptr) << error;
      EXPECT_EQ(store->size(), c.Size);
      const auto data = filled(1, 0x6B);
      EXPECT_TRUE(store->noteWrite(c.Size - Sector, data.data(), data.size()));
      EXPECT_FALSE(store->noteWrite(c.Size, data.data(), data.size())) << "past the end";
      ASSERT_TRUE(store->flush());
      EXPECT_EQ(fs::file_size(image()), c.Size);
    } else {
      EXPECT_EQ(store, nullptr);
      EXPECT_NE(error.find(c.Refusal), std::string::npos) << error;
      EXPECT_EQ(fs::file_size(image()), c.Size);
    }
  }
}

// A machine given an image by name boots that image (not the current directory's DOS.bin)
// and, with the store, the guest's INT 13h writes are in the file once the machine is
// released; a refused write changes nothing.
TEST(DiskWriteBackMachine, GuestWritesReachTheNamedImage) {
  THostScope scope;
  TTempCwd cwd;
  std::vector<uint8_t> image(DiskImageBytes, 0x00);
  image[0] = 0xAB;  // marks the boot sector of the named image
  cwd.write("floppy.img", image);
  cwd.write("DOS.bin", std::vector<uint8_t>(DiskImageBytes, 0xCD));
  const fs::path path = cwd.Dir / "floppy.img";
  {
    TVMMachineFiles files;
    files.DiskImage = path.string();
    std::string error;
    files.WriteBack = TVMDiskWriteBack::open(files.DiskImage, error, 0ms);
    ASSERT_NE(files.WriteBack, nullptr) << error;
    TVMPCMachine machine(std::move(files));
    // Machine time stands still: no timer interrupt comes between the steps (there is no
    // firmware here to serve one).
    machine.mainBoard()->FTime.FSource = [] { return TVMNanoseconds(0); };
    uint8_t* mem = machine.mainBoard()->getMemory();
    EXPECT_EQ(mem[0x7C00], 0xAB) << "the boot sector comes from the named image";

    TVMRegister& r = machine.cpu()->FVMRegister;
    auto int13 = [&](uint8_t ah, uint8_t sector) {
      mem[0x7C00] = 0xCD;  // INT 13h
      mem[0x7C01] = 0x13;
      r.ss = 0;
      r.sp = 0x7000;
      r.cs = 0;
      r.ip = 0x7C00;
      r.ah = ah;
      r.al = 2;  // two sectors
      r.ch = 0;
      r.cl = sector;
      r.dh = 1;
      r.dl = 0;
      r.es = 0x2000;
      r.bx = 0;
      for (int i = 0; i < 10 && r.ip != 0x7C02; ++i) machine.cpu()->step();
      ASSERT_EQ(r.ip, 0x7C02);
    };
    std::fill_n(mem + 0x20000, 2 * Sector, 0x77);
    int13(0x03, 5);  // head 1, sectors 5 and 6: image sectors 22 and 23
    EXPECT_EQ(machine.cpu()->getCF(), 0);
    int13(0x03, 19);  // refused
    EXPECT_EQ(machine.cpu()->getCF(), 1);
    EXPECT_EQ(readFile(path)[22 * Sector], 0x00) << "saved only every few seconds or at the end";
  }
  std::vector<uint8_t> expected = image;
  std::fill_n(expected.begin() + 22 * Sector, 2 * Sector, 0x77);
  EXPECT_EQ(readFile(path), expected);
  EXPECT_EQ(readFile(cwd.Dir / "DOS.bin"), std::vector<uint8_t>(DiskImageBytes, 0xCD));
}
}  // namespace
#else
// The Windows build has no positioned writes or file locks here: --write is refused there
// with a message that says so.
TEST(DiskWriteBack, RefusedOnWindows) {
  std::string error;
  EXPECT_EQ(TVMDiskWriteBack::open("DOS.bin", error), nullptr);
  EXPECT_NE(error.find("not available in the Windows build"), std::string::npos) << error;
}
#endif

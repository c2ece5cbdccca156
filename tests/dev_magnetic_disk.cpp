// INT 13h against a DOS.bin image in a temporary directory: sector addressing, range checks,
// refused transfers, write-back into the host copy only, drive parameters and disk type; then
// the drives A: and B: and diskettes changed while the machine runs (the change line, the
// diskette taken out with its changes, --write saving it as it leaves, refused insertions).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassMachineDetect.h"
#include "ObjectPlugIn/VMClassMagneticDisk.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"

namespace {
uint8_t imageByte(uint32_t i) {
  return static_cast<uint8_t>(i * 7 + i / 512);
}

class MagneticDisk : public TGuestTest {
 protected:
  void SetUp() override {
    std::vector<uint8_t> image(DiskImageBytes);
    for (uint32_t i = 0; i < image.size(); ++i) image[i] = imageByte(i);
    Cwd.write("DOS.bin", image);
  }
  // Read or write (AH) count sectors at (cylinder, head, sector) of drive with ES:BX.
  void transfer(uint8_t ah, uint8_t count, uint8_t cylinder, uint8_t head, uint8_t sector,
                uint16_t es = 0x2000, uint16_t bx = 0, uint8_t drive = 0) {
    regs().ah = ah;
    regs().al = count;
    regs().ch = cylinder;
    regs().cl = sector;
    regs().dh = head;
    regs().dl = drive;
    regs().es = es;
    regs().bx = bx;
    ASSERT_TRUE(interrupt(0x13));
  }
  uint8_t status() { return board().readByte(DiskStatusAddr); }
};

TEST_F(MagneticDisk, ReadsSectorsByCylinderHeadAndSector) {
  struct {
    uint8_t Cylinder, Head, Sector, Count;
    uint32_t ImageOffset;
  } cases[] = {
      {0, 0, 1, 1, 0},
      {0, 1, 1, 1, 9216},
      {1, 0, 1, 1, 18432},
      {0, 0, 18, 2, 8704},  // runs on into head 1, sector 1
      {79, 1, 18, 1, DiskImageBytes - 512},
  };
  for (const auto& c : cases) {
    cpu().setCF(1);
    transfer(0x02, c.Count, c.Cylinder, c.Head, c.Sector);
    EXPECT_EQ(regs().ah, 0);
    EXPECT_EQ(regs().al, c.Count);
    EXPECT_EQ(cpu().getCF(), 0);
    EXPECT_EQ(status(), 0);
    for (uint32_t i = 0; i < c.Count * 512u; ++i)
      ASSERT_EQ(mem()[0x20000 + i], imageByte(c.ImageOffset + i))
          << int(c.Cylinder) << "/" << int(c.Head) << "/" << int(c.Sector) << " byte " << i;
  }
}

TEST_F(MagneticDisk, BootSectorReadMatchesTheFile) {
  transfer(0x02, 1, 0, 0, 1, 0x0000, 0x7C00);
  for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(mem()[0x7C00 + i], imageByte(i)) << i;
}

// Out-of-range addresses and (a choice of ours) transfers that start at sector 0 or run past
// the end of the image or of guest memory: status 04h with CF = 1, nothing copied. A drive
// the machine does not have times out (80h).
TEST_F(MagneticDisk, RefusedTransfersCopyNothing) {
  struct {
    const char* Name;
    uint8_t Count, Cylinder, Head, Sector, Drive;
    uint16_t Es, Bx;
    uint8_t Status = 0x04;
  } cases[] = {
      {"sector 19", 1, 0, 0, 19, 0, 0x2000, 0},
      {"head 2", 1, 0, 2, 1, 0, 0x2000, 0},
      {"cylinder 80", 1, 80, 0, 1, 0, 0x2000, 0},
      {"drive 1", 1, 0, 0, 1, 1, 0x2000, 0, 0x80},
      {"CL with cylinder bits", 1, 0, 0, 0x41, 0, 0x2000, 0},
      {"sector 0", 1, 0, 0, 0, 0, 0x2000, 0},
      {"past the image", 2, 79, 1, 18, 0, 0x2000, 0},
      {"past guest memory", 2, 0, 0, 1, 0, 0xFFFF, 0xFE10},
  };
  for (const uint8_t ah : {0x02, 0x03}) {
    for (const auto& c : cases) {
      std::vector<uint8_t> before(mem(), mem() + GuestMemorySize);
      std::vector<uint8_t> image(machine().magneticDisk()->image(),
                                 machine().magneticDisk()->image() + DiskImageBytes);
      cpu().setCF(0);
      transfer(ah, c.Count, c.Cylinder, c.Head, c.Sector, c.Es, c.Bx, c.Drive);
      EXPECT_EQ(regs().ah, c.Status) << c.Name;
      EXPECT_EQ(cpu().getCF(), 1) << c.Name;
      EXPECT_EQ(status(), c.Status) << c.Name;
      before[DiskStatusAddr] = c.Status;
      EXPECT_TRUE(std::equal(before.begin() + 0x8000, before.end(), mem() + 0x8000)) << c.Name;
      EXPECT_TRUE(std::equal(image.begin(), image.end(), machine().magneticDisk()->image()))
          << c.Name;
    }
  }
  // The services check the drive themselves: the transfer routine's own report never shows.
  EXPECT_FALSE(Scope.Log.has(LogUnhandled, "the drive is out of range"));
  regs().ah = 0x01;
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(regs().ah, 0x04);
}

TEST_F(MagneticDisk, WrittenSectorsReadBackButTheFileStaysUnchanged) {
  for (uint32_t i = 0; i < 1024; ++i) mem()[0x30000 + i] = static_cast<uint8_t>(0xA5 ^ i);
  transfer(0x03, 2, 5, 1, 7, 0x3000, 0);
  EXPECT_EQ(regs().ah, 0);
  EXPECT_EQ(cpu().getCF(), 0);
  transfer(0x02, 2, 5, 1, 7, 0x4000, 0);
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(mem()[0x40000 + i], uint8_t(0xA5 ^ i)) << i;
  std::ifstream file(Cwd.Dir / "DOS.bin", std::ios::binary);
  std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(file)), {});
  ASSERT_EQ(onDisk.size(), size_t(DiskImageBytes));
  for (uint32_t i = 0; i < onDisk.size(); ++i) ASSERT_EQ(onDisk[i], imageByte(i)) << i;
}

TEST_F(MagneticDisk, ResetStatusParametersAndType) {
  machine();
  board().writeWord(0x78, 0xEFC7);
  board().writeWord(0x7A, 0xF000);
  struct {
    const char* Name;
    uint16_t Ax, Dx;
    uint16_t WantAx;
    uint8_t WantCF, WantStatus;
  } cases[] = {
      {"reset drive 0", 0x0000, 0x0000, 0x0000, 0, 0x00},
      {"reset drive 80h", 0x0000, 0x0080, 0x0C00, 1, 0x0C},
      {"parameters drive 80h", 0x0800, 0x0080, 0x0100, 1, 0x01},
      {"disk type drive 0: with change line", 0x1500, 0x0000, 0x0200, 0, 0x15},
      {"disk type drive 1: none", 0x1500, 0x0001, 0x0000, 0, 0x15},
  };
  for (const auto& c : cases) {
    regs().ax = c.Ax;
    regs().dx = c.Dx;
    cpu().setCF(c.WantCF ^ 1);
    ASSERT_TRUE(interrupt(0x13)) << c.Name;
    EXPECT_EQ(regs().ax, c.WantAx) << c.Name;
    EXPECT_EQ(cpu().getCF(), c.WantCF) << c.Name;
    EXPECT_EQ(status(), c.WantStatus) << c.Name;
  }
  // Status service: AH := last status (15h), flags untouched.
  regs().ax = 0x0100;
  cpu().setCF(1);
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(regs().ah, 0x15);
  EXPECT_EQ(cpu().getCF(), 1);
}

TEST_F(MagneticDisk, DriveParametersOfTheDiskette) {
  machine();
  board().writeWord(0x78, 0xEFC7);
  board().writeWord(0x7A, 0xF000);
  regs().ax = 0x0800;
  regs().dx = 0x0000;
  cpu().setCF(1);
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(regs().ah, 0);
  EXPECT_EQ(regs().bl, 0x04);
  EXPECT_EQ(regs().cx, 0x4F12);
  EXPECT_EQ(regs().dx, 0x0101);  // the last head, one drive
  EXPECT_EQ(regs().es, 0xF000);
  EXPECT_EQ(regs().di, 0xEFC7);
  EXPECT_EQ(cpu().getCF(), 0);
  // A hard-disk number: error, and PF and IF cleared.
  cpu().setPF(1);
  cpu().setIF(1);
  regs().ax = 0x0800;
  regs().dx = 0x0080;
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(cpu().getPF(), 0);
  EXPECT_EQ(cpu().getIF(), 0);
}

TEST_F(MagneticDisk, VerifyFormatAndOtherFunctionsChangeNothing) {
  machine();
  board().writeByte(DiskStatusAddr, 0x33);
  for (const uint8_t ah : {0x04, 0x05, 0x09, 0x17, 0xFF}) {
    regs().ax = static_cast<uint16_t>(ah << 8 | 0x01);
    regs().cx = 0x0001;
    cpu().setCF(1);
    ASSERT_TRUE(interrupt(0x13));
    EXPECT_EQ(regs().ax, ah << 8 | 0x01) << int(ah);
    EXPECT_EQ(cpu().getCF(), 1) << int(ah);
    EXPECT_EQ(status(), 0x33) << int(ah);
  }
}

class MagneticDiskFile : public TGuestTest {};

TEST_F(MagneticDiskFile, WithoutDosBinEveryReadReturnsZeroBytes) {
  machine();
  for (uint32_t i = 0; i < 512; ++i) mem()[0x20000 + i] = 0xEE;
  regs().ax = 0x0201;
  regs().cx = 0x0001;
  regs().dx = 0x0000;
  regs().es = 0x2000;
  regs().bx = 0;
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(regs().ah, 0);
  for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(mem()[0x20000 + i], 0) << i;
}

TEST_F(MagneticDiskFile, AShortFileLeavesTheRestOfTheImageZero) {
  std::vector<uint8_t> head(1000);
  for (uint32_t i = 0; i < head.size(); ++i) head[i] = imageByte(i) | 1;
  Cwd.write("DOS.bin", head);
  ASSERT_EQ(machine().magneticDisk()->image()[999], head[999]);
  for (uint32_t i = 1000; i < DiskImageBytes; ++i)
    ASSERT_EQ(machine().magneticDisk()->image()[i], 0) << i;
  EXPECT_EQ(machine().magneticDisk()->geometry().SectorsPerTrack, 18);
}

// The image's size chooses the geometry: service 08h reports it with the drive type, the
// diskette parameter table carries its sectors per track, and reads address sectors with
// it, up to the last sector and no further. Sizes that are no standard format keep the
// 1.44 MB geometry.
struct TGeometryCase {
  const char* Name;
  uint32_t Size;
  uint8_t Cylinders, Heads, Sectors, DriveType;
};

void PrintTo(const TGeometryCase& c, std::ostream* os) {
  *os << c.Name;
}

class DiskGeometry : public TGuestTest, public ::testing::WithParamInterface<TGeometryCase> {};

TEST_P(DiskGeometry, FollowsTheImageSize) {
  const TGeometryCase& c = GetParam();
  std::vector<uint8_t> image(c.Size);
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = imageByte(i);
  Cwd.write("DOS.bin", image);
  // A parameter table where vector 1Eh points, as the firmware image has one.
  Cwd.write("BIOSData/VirtualBIOS_INT.bin", [] {
    std::vector<uint8_t> table(0x500, 0);
    table[0x78] = 0x00, table[0x79] = 0x02, table[0x7A] = 0x00, table[0x7B] = 0xF0;
    return table;
  }());
  Cwd.write("BIOSData/VirtualBios_0xf0000.bin", std::vector<uint8_t>(0x400, 0x12));
  machine();
  EXPECT_EQ(board().readByte(0xF0204), c.Sectors) << "table at F000:0200";
  EXPECT_EQ(board().readByte(0xF0203), 0x12) << "only the sectors-per-track byte changes";

  regs().ax = 0x0800;
  regs().dx = 0x0000;
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(regs().ah, 0);
  EXPECT_EQ(regs().bl, c.DriveType);
  EXPECT_EQ(regs().ch, c.Cylinders - 1);
  EXPECT_EQ(regs().cl, c.Sectors);
  EXPECT_EQ(regs().dh, c.Heads - 1);
  EXPECT_EQ(regs().es, 0xF000);
  EXPECT_EQ(regs().di, 0x0200);

  struct {
    uint8_t Cylinder, Head, Sector;
    bool Ok;
  } reads[] = {
      {static_cast<uint8_t>(c.Cylinders - 1), static_cast<uint8_t>(c.Heads - 1), c.Sectors, true},
      {0, static_cast<uint8_t>(c.Heads - 1), 1, true},
      {0, 0, static_cast<uint8_t>(c.Sectors + 1), false},
      {0, c.Heads, 1, false},
      {c.Cylinders, 0, 1, false},
  };
  for (const auto& r : reads) {
    for (uint32_t i = 0; i < 512; ++i) mem()[0x20000 + i] = 0xEE;
    regs().ax = 0x0201;
    regs().ch = r.Cylinder;
    regs().cl = r.Sector;
    regs().dh = r.Head;
    regs().dl = 0;
    regs().es = 0x2000;
    regs().bx = 0;
    ASSERT_TRUE(interrupt(0x13));
    const std::string at =
        std::to_string(r.Cylinder) + "/" + std::to_string(r.Head) + "/" + std::to_string(r.Sector);
    EXPECT_EQ(regs().ah, r.Ok ? 0x00 : 0x04) << at;
    EXPECT_EQ(cpu().getCF(), r.Ok ? 0 : 1) << at;
    const uint32_t lba = (r.Cylinder * c.Heads + r.Head) * c.Sectors + r.Sector - 1u;
    for (uint32_t i = 0; i < 512; ++i) {
      const uint32_t at_image = lba * 512 + i;
      const uint8_t want = !r.Ok ? 0xEE : at_image < c.Size ? imageByte(at_image) : 0;
      ASSERT_EQ(mem()[0x20000 + i], want) << at << " byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DiskGeometry,
                         ::testing::Values(TGeometryCase{"160K", 163840, 40, 1, 8, 0x01},
                                           TGeometryCase{"180K", 184320, 40, 1, 9, 0x01},
                                           TGeometryCase{"320K", 327680, 40, 2, 8, 0x01},
                                           TGeometryCase{"360K", 368640, 40, 2, 9, 0x01},
                                           TGeometryCase{"720K", 737280, 80, 2, 9, 0x03},
                                           TGeometryCase{"1200K", 1228800, 80, 2, 15, 0x02},
                                           TGeometryCase{"1440K", 1474560, 80, 2, 18, 0x04},
                                           TGeometryCase{"2880K", 2949120, 80, 2, 36, 0x06},
                                           TGeometryCase{"other size", 737281, 80, 2, 18, 0x04}));

// ---- two drives, and diskettes changed while the machine runs ----

// A test diskette: `label` in its first 8 bytes, zeros after.
std::vector<uint8_t> labelled(const std::string& label, uint32_t size = DiskImageBytes) {
  std::vector<uint8_t> image(size, 0);
  std::copy(label.begin(), label.end(), image.begin());
  return image;
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DisketteDrives : public TGuestTest {
 protected:
  void SetUp() override {
    Cwd.write("a.img", labelled("DISK-A.."));
    Cwd.write("b.img", labelled("DISK-B..", DiskGeometries[4].bytes()));  // 720 KB
    Cwd.write("c.img", labelled("DISK-C.."));
  }
  std::string path(const char* name) const { return (Cwd.Dir / name).string(); }
  // The machine with A: a.img and, unless `withB` is false, B: b.img.
  void build(bool withB = true, bool write = false) {
    TVMMachineFiles files;
    files.DiskImage = path("a.img");
    if (withB) files.FloppyB = path("b.img");
    files.Write = write;
    Machine = std::make_unique<TVMPCMachine>(std::move(files));
    board().FTime.FSource = [this] { return Now.load(); };
    regs().ss = 0;
    regs().sp = 0x7000;
  }
  // INT 13h with AX and DL; AH comes back, CF in `cf`.
  uint8_t call(uint16_t ax, uint8_t drive, uint8_t* cf = nullptr) {
    regs().ax = ax;
    regs().dx = drive;
    regs().cx = 0x0001;
    regs().es = 0x2000;
    regs().bx = 0;
    EXPECT_TRUE(interrupt(0x13));
    if (cf != nullptr) *cf = cpu().getCF();
    return regs().ah;
  }
  // The first 8 bytes of the diskette in `drive` as INT 13h reads them, or its status.
  std::string label(uint8_t drive) {
    uint8_t cf = 0;
    const uint8_t ah = call(0x0201, drive, &cf);
    if (cf != 0) return "status " + std::to_string(ah);
    return std::string(reinterpret_cast<const char*>(mem()) + 0x20000, 8);
  }
  // Writes `text` (8 bytes) over the start of the diskette in `drive`.
  void writeLabel(uint8_t drive, const std::string& text) {
    std::fill_n(mem() + 0x20000, 512, 0);
    std::copy(text.begin(), text.end(), mem() + 0x20000);
    uint8_t cf = 1;
    EXPECT_EQ(call(0x0301, drive, &cf), 0);
    EXPECT_EQ(cf, 0);
  }
  // AH=16h for `drive`: "changed" (06h, CF set), "no change" (00h, CF clear) or the status.
  std::string change(uint8_t drive) {
    uint8_t cf = 0;
    const uint8_t ah = call(0x1600, drive, &cf);
    if (ah == 0x06 && cf == 1) return "changed";
    if (ah == 0x00 && cf == 0) return "no change";
    return "status " + std::to_string(ah) + " CF " + std::to_string(cf);
  }
};

// Each drive serves its own diskette in its own format; service 08h counts the drives, 15h
// reports drives with change line, and the equipment word has both drives.
TEST_F(DisketteDrives, AAndBServeTheirOwnDiskettes) {
  build();
  EXPECT_EQ(label(0), "DISK-A..");
  EXPECT_EQ(label(1), "DISK-B..");
  regs().ax = 0x0800;
  regs().dx = 0x0001;
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(regs().bl, 0x03) << "720 KB";
  EXPECT_EQ(regs().cx, 0x4F09);
  EXPECT_EQ(regs().dx, 0x0102) << "the last head, two drives";
  EXPECT_EQ(cpu().getCF(), 0);
  EXPECT_EQ(call(0x1500, 1), 0x02);
  EXPECT_EQ(call(0x1500, 2), 0x00);
  EXPECT_EQ(board().readWord(EquipmentWordAddr), 0x0061);
  ASSERT_TRUE(interrupt(0x11));
  EXPECT_EQ(regs().ax, 0x0061);
  EXPECT_EQ(machine().drivesText(), "A: a.img  B: b.img");
  EXPECT_TRUE(Scope.Log.has(LogProgress, "B: \"" + path("b.img") +
                                             "\": 80 cylinders, 2 heads, 9 sectors per track "
                                             "(from the size)"));
}

// A machine given no B: has none: service 08h answers zeros with the count, 16h and a read
// time out, B: cannot be given a diskette, and the equipment word has one drive.
TEST_F(DisketteDrives, WithoutBThereIsNoDriveB) {
  build(false);
  regs().ax = 0x0800;
  regs().dx = 0x0001;
  regs().bx = regs().cx = regs().di = regs().es = 0x1234;
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(regs().ax, 0);
  EXPECT_EQ(regs().bx, 0);
  EXPECT_EQ(regs().cx, 0);
  EXPECT_EQ(regs().dx, 0x0001);
  EXPECT_EQ(regs().es, 0);
  EXPECT_EQ(regs().di, 0);
  EXPECT_EQ(cpu().getCF(), 0);
  EXPECT_EQ(change(1), "status 128 CF 1");
  EXPECT_EQ(label(1), "status 128");
  std::string error;
  EXPECT_FALSE(machine().insertDiskette('b', path("b.img"), error));
  EXPECT_EQ(error, "there is no diskette drive B:");
  EXPECT_EQ(board().readWord(EquipmentWordAddr), 0x0021);
  EXPECT_EQ(machine().drivesText(), "A: a.img");
}

// A change of diskette is reported by 16h once, on its own drive; an empty drive keeps
// reporting it (as a drive with its door open does) and times out on a read; what the
// drive holds is told at once, before the processor takes the change.
TEST_F(DisketteDrives, TheChangeLineReportsEachChangeOnce) {
  build();
  EXPECT_EQ(change(1), "no change");
  std::string error;
  ASSERT_TRUE(machine().insertDiskette('B', path("c.img"), error)) << error;
  EXPECT_EQ(machine().drivesText(), "A: a.img  B: c.img");
  EXPECT_EQ(change(0), "no change");
  EXPECT_EQ(change(1), "changed");
  EXPECT_EQ(change(1), "no change");
  EXPECT_EQ(label(1), "DISK-C..");

  ASSERT_TRUE(machine().ejectDiskette('b', error)) << error;
  EXPECT_EQ(machine().drivesText(), "A: a.img  B: -");
  EXPECT_EQ(change(1), "changed");
  EXPECT_EQ(change(1), "changed");
  EXPECT_EQ(label(1), "status 128");
  EXPECT_EQ(machine().magneticDisk()->image(1), nullptr);

  ASSERT_TRUE(machine().insertDiskette('b', path("b.img"), error)) << error;
  EXPECT_EQ(change(1), "changed");
  EXPECT_EQ(change(1), "no change");
  EXPECT_EQ(label(1), "DISK-B..");
  EXPECT_EQ(machine().magneticDisk()->geometry(1).SectorsPerTrack, 9);
}

// Without --write a diskette taken out keeps what the guest wrote, in memory: inserting its
// file again, by any name, brings the changes back; the file never changes.
TEST_F(DisketteDrives, ATakenOutDisketteKeepsTheGuestsChanges) {
  build();
  writeLabel(1, "CHANGED!");
  std::string error;
  ASSERT_TRUE(machine().insertDiskette('b', path("c.img"), error)) << error;
  EXPECT_EQ(label(1), "DISK-C..");
  ASSERT_TRUE(machine().insertDiskette('b', "./b.img", error)) << error;
  EXPECT_EQ(label(1), "CHANGED!");
  // Into the drive that holds it: out and in again, changes and all.
  ASSERT_TRUE(machine().insertDiskette('b', path("b.img"), error)) << error;
  EXPECT_EQ(change(1), "changed");
  EXPECT_EQ(label(1), "CHANGED!");
  EXPECT_EQ(fileBytes(Cwd.Dir / "b.img"), labelled("DISK-B..", DiskGeometries[4].bytes()));
}

// Insertions that cannot be made are refused with a message, and nothing changes.
TEST_F(DisketteDrives, RefusedInsertionsChangeNothing) {
  build();
  std::filesystem::create_directory(Cwd.Dir / "folder");
  const struct {
    char Drive;
    std::string Path;
    std::string Message;
  } cases[] = {
      {'c', path("c.img"), "there is no diskette drive C:"},
      {'1', path("c.img"), "there is no diskette drive"},
      {'b', "missing.img", "cannot find the diskette image \"missing.img\""},
      {'b', "folder", "the diskette image \"folder\" is not a file"},
      {'b', path("a.img"), "is already in drive A:"},
      {'b', "a.img", "is already in drive A:"},
      {'a', "", "no diskette image named for drive A:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    std::string error;
    EXPECT_FALSE(machine().insertDiskette(c.Drive, c.Path, error));
    EXPECT_NE(error.find(c.Message), std::string::npos) << error;
    EXPECT_EQ(machine().drivesText(), "A: a.img  B: b.img");
    EXPECT_EQ(change(0), "no change");
    EXPECT_EQ(change(1), "no change");
  }
  EXPECT_EQ(label(1), "DISK-B..");
}

#ifndef _WIN32
// With --write a diskette is saved into its file as it leaves the drive, and inserting the
// file again reads it from the file; while it is in a drive its file is locked, and a
// read-only file is refused.
TEST_F(DisketteDrives, WithWriteADisketteIsSavedAsItLeaves) {
  build(true, true);
  std::string error;
  EXPECT_EQ(TVMDiskWriteBack::open(path("b.img"), error), nullptr) << "locked while in B:";
  writeLabel(1, "CHANGED!");
  ASSERT_TRUE(machine().ejectDiskette('b', error)) << error;
  EXPECT_EQ(change(1), "changed");  // the processor takes the diskette out here
  std::vector<uint8_t> saved = fileBytes(Cwd.Dir / "b.img");
  ASSERT_EQ(saved.size(), size_t(DiskGeometries[4].bytes()));
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 8), "CHANGED!");

  Cwd.write("b.img", labelled("OUTSIDE!", DiskGeometries[4].bytes()));
  ASSERT_TRUE(machine().insertDiskette('b', path("b.img"), error)) << error;
  EXPECT_EQ(label(1), "OUTSIDE!");

  Cwd.write("ro.img", labelled("READONLY"));
  std::filesystem::permissions(Cwd.Dir / "ro.img", std::filesystem::perms::owner_read);
  EXPECT_FALSE(machine().insertDiskette('b', path("ro.img"), error));
  EXPECT_NE(error.find("is read-only"), std::string::npos) << error;
  EXPECT_EQ(machine().drivesText(), "A: a.img  B: b.img");

  // Into the drive that holds it: saved as it leaves, then read from the file again.
  writeLabel(1, "AGAIN...");
  ASSERT_TRUE(machine().insertDiskette('b', path("b.img"), error)) << error;
  EXPECT_EQ(change(1), "changed");
  saved = fileBytes(Cwd.Dir / "b.img");
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 8), "AGAIN...");
  EXPECT_EQ(label(1), "AGAIN...");

  writeLabel(1, "AT LAST.");
  std::string failure;
  EXPECT_TRUE(machine().saveDisk(failure)) << failure;
  saved = fileBytes(Cwd.Dir / "b.img");
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 8), "AT LAST.");
}
#endif
}  // namespace

// The hard disks: their geometry from a partition table or from the size, INT 13h for 80h and
// 81h by cylinder, head and sector and by disk address packet (good and bad requests, with
// status and CF), the writes kept in memory or saved with --write, images too large for CHS,
// the BIOS data and parameter tables, and the images the machine refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "E2EMachine.h"
#include "GuestFixture.h"
#include "ObjectPlugIn/VMClassFixedDisk.h"
#include "ObjectPlugIn/VMClassMachineDetect.h"
#include "ObjectPlugIn/VMClassMagneticDisk.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"

namespace {
namespace fs = std::filesystem;
constexpr uint32_t Sector = 512;

// ---- partition tables ----

// A partition entry: where it starts and how long it is, with its CHS fields written under
// `heads` x `sectors` (a cylinder past 1023 written as 1023, as partitioning tools do).
struct TPartition {
  uint32_t Start, Size, Heads, Sectors;
  uint8_t Boot = 0x80;
};

void putCHS(uint8_t* at, uint64_t lba, uint32_t heads, uint32_t sectors) {
  uint64_t cylinder = lba / (uint64_t{heads} * sectors);
  uint32_t head = lba / sectors % heads, sector = lba % sectors + 1;
  if (cylinder > 1023) cylinder = 1023, head = heads - 1, sector = sectors;
  at[0] = static_cast<uint8_t>(head);
  at[1] = static_cast<uint8_t>(sector | (cylinder >> 8) << 6);
  at[2] = static_cast<uint8_t>(cylinder);
}

// A master boot record with these entries (and the signature, unless `signed` is false).
std::vector<uint8_t> masterBootRecord(std::initializer_list<TPartition> entries,
                                      bool withSignature = true) {
  std::vector<uint8_t> mbr(Sector, 0);
  uint8_t* e = mbr.data() + 446;
  for (const TPartition& p : entries) {
    e[0] = p.Boot;
    putCHS(e + 1, p.Start, p.Heads, p.Sectors);
    e[4] = 0x06;
    putCHS(e + 5, uint64_t{p.Start} + p.Size - 1, p.Heads, p.Sectors);
    for (int b = 0; b < 4; ++b) {
      e[8 + b] = static_cast<uint8_t>(p.Start >> (8 * b));
      e[12 + b] = static_cast<uint8_t>(p.Size >> (8 * b));
    }
    e += 16;
  }
  if (withSignature) mbr[510] = 0x55, mbr[511] = 0xAA;
  return mbr;
}

struct TGeometryCase {
  const char* Name;
  std::vector<uint8_t> First;  // the first sector; empty for a zero one
  uint64_t Sectors;
  uint32_t Cylinders, Heads, PerTrack;
  TVMGeometrySource Source;
};

// The partition table gives the heads and sectors when it fits the image; otherwise the size
// does, with 16 heads, more where 16 would need more than 1024 cylinders.
TEST(FixedDiskGeometry, FromThePartitionTableOrFromTheSize) {
  using enum TVMGeometrySource;
  std::vector<uint8_t> bootCode = masterBootRecord({{2048, 30082, 255, 63}});
  bootCode[446] = 0xEB;  // a boot sector's code where a table would be
  const TGeometryCase cases[] = {
      {"no partition table, 16 MB", {}, 32768, 32, 16, 63, Size},
      {"sfdisk's 16 MB disk of 255 heads", masterBootRecord({{2048, 30082, 255, 63}}), 32130, 2,
       255, 63, PartitionTable},
      {"an old disk of 4 heads and 17 sectors", masterBootRecord({{17, 20383, 4, 17}}), 20440, 300,
       4, 17, PartitionTable},
      {"16 heads, as the size would give", masterBootRecord({{63, 20097, 16, 63}}), 20165, 20, 16,
       63, PartitionTable},
      {"two partitions", masterBootRecord({{17, 6783, 4, 17}, {6800, 13600, 4, 17, 0x00}}), 20440,
       300, 4, 17, PartitionTable},
      {"a 10 GB disk, its end past CHS", masterBootRecord({{63, 20971457, 255, 63}}), 20971520,
       1024, 255, 63, PartitionTable},
      {"a partition that ends inside a cylinder", masterBootRecord({{2048, 30720, 255, 63}}), 32768,
       32, 16, 63, Size},
      {"a partition past the image's end", masterBootRecord({{2048, 30082, 255, 63}}), 30000, 29,
       16, 63, Size},
      {"no signature", masterBootRecord({{2048, 30082, 255, 63}}, false), 32130, 31, 16, 63, Size},
      {"boot code, not a table", bootCode, 32130, 31, 16, 63, Size},
      {"an empty table", masterBootRecord({}), 32130, 31, 16, 63, Size},
      {"1 GB: 64 heads", {}, 2097152, 520, 64, 63, Size},
      {"8 GB: 255 heads, 1024 cylinders", {}, 16777216, 1024, 255, 63, Size},
      {"smaller than a cylinder", {}, 100, 1, 1, 63, Size},
      {"five sectors", {}, 5, 1, 1, 5, Size},
  };
  for (const TGeometryCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> first = c.First.empty() ? std::vector<uint8_t>(Sector) : c.First;
    const TVMFixedDiskGeometry g = fixedDiskGeometryFor(first.data(), c.Sectors);
    EXPECT_EQ(g.Cylinders, c.Cylinders);
    EXPECT_EQ(g.Heads, c.Heads);
    EXPECT_EQ(g.SectorsPerTrack, c.PerTrack);
    EXPECT_EQ(g.Sectors, c.Sectors);
    EXPECT_EQ(g.Source, c.Source);
    EXPECT_LE(g.chsSectors(), c.Sectors);
  }
}

// ---- INT 13h on two hard disks ----

// Sector `lba` of a test image starts with its number (8 bytes) and "SECTOR..".
void stamp(uint8_t* sector, uint64_t lba) {
  std::memcpy(sector, &lba, sizeof lba);
  std::memcpy(sector + 8, "SECTOR..", 8);
}
uint64_t stampAt(const uint8_t* sector) {
  if (std::memcmp(sector + 8, "SECTOR..", 8) != 0) return UINT64_MAX;
  uint64_t lba;
  std::memcpy(&lba, sector, sizeof lba);
  return lba;
}
std::vector<uint8_t> stampedImage(uint64_t sectors, const std::vector<uint8_t>& first = {}) {
  std::vector<uint8_t> image(sectors * Sector, 0);
  for (uint64_t i = 0; i < sectors; ++i) stamp(image.data() + i * Sector, i);
  if (!first.empty()) std::copy(first.begin(), first.end(), image.begin());
  return image;
}
std::vector<uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// CH and CL for a cylinder and sector: the cylinder's bits 8-9 in CL's bits 6-7.
uint16_t cx(uint32_t cylinder, uint32_t sector) {
  return static_cast<uint16_t>((cylinder & 0xFF) << 8 | sector | (cylinder >> 8) << 6);
}

// 80h: 20440 sectors with a partition table of 4 heads and 17 sectors, so 300 cylinders
// (20400 sectors) by CHS and 40 more only by LBA; 81h: 4096 sectors without a table, so 16
// heads and 63 sectors from the size, 4 cylinders.
constexpr uint64_t Disk0Sectors = 20440, Disk0CHSSectors = 20400, Disk1Sectors = 4096;

class FixedDisk : public TGuestTest {
 protected:
  void SetUp() override {
    Cwd.write("DOS.bin", std::vector<uint8_t>(DiskImageBytes, 0));
    Cwd.write("hd0.img", stampedImage(Disk0Sectors, masterBootRecord({{17, 20383, 4, 17}})));
    Cwd.write("hd1.img", stampedImage(Disk1Sectors));
  }
  std::string path(const char* name) const { return (Cwd.Dir / name).string(); }
  void build(bool write = false, bool withFirmware = false) {
    if (withFirmware)
      for (const char* image : {"BIOSData/VirtualBIOS_INT.bin", "BIOSData/VirtualBios_0xf0000.bin"})
        Cwd.write(image, readBuiltFile(std::string("run/") + image));
    TVMMachineFiles files;
    files.HardDisks = {path("hd0.img"), path("hd1.img")};
    files.Write = write;
    Machine = std::make_unique<TVMPCMachine>(std::move(files));
    board().FTime.FSource = [this] { return Now.load(); };
    regs().ss = 0;
    regs().sp = 0x7000;
  }
  uint8_t status() { return board().readByte(FixedDiskStatusAddr); }
  // The disk address packet at 0000:0700.
  static constexpr uint32_t PacketAddress = 0x700;
  void packet(uint8_t size, uint16_t count, uint16_t segment, uint16_t offset, uint64_t lba) {
    uint8_t* p = mem() + PacketAddress;
    std::fill_n(p, 16, 0);
    p[0] = size;
    std::memcpy(p + 2, &count, 2);
    std::memcpy(p + 4, &offset, 2);
    std::memcpy(p + 6, &segment, 2);
    std::memcpy(p + 8, &lba, 8);
    regs().ds = 0;
    regs().si = PacketAddress;
  }
  uint16_t packetCount() { return board().readWord(PacketAddress + 2); }
  // INT 13h by CHS: AH, AL sectors, CX, DH, DL, ES:BX.
  void chs(uint8_t ah, uint8_t count, uint16_t cxValue, uint8_t head, uint8_t drive,
           uint16_t es = 0x2000, uint16_t bx = 0) {
    regs().ah = ah;
    regs().al = count;
    regs().cx = cxValue;
    regs().dh = head;
    regs().dl = drive;
    regs().es = es;
    regs().bx = bx;
    ASSERT_TRUE(interrupt(0x13));
  }
  // Writes a sector of `value` by packet; AH comes back.
  uint8_t writeByPacket(uint8_t drive, uint64_t lba, uint8_t value) {
    std::fill_n(mem() + 0x30000, Sector, value);
    packet(16, 1, 0x3000, 0, lba);
    regs().ax = 0x4300;
    regs().dl = drive;
    EXPECT_TRUE(interrupt(0x13));
    return regs().ah;
  }
};

struct TCHSCase {
  const char* Name;
  uint8_t Ah, Count;
  uint16_t Cx;
  uint8_t Head, Drive;
  uint16_t Es, Bx;
  uint8_t Status;
  uint64_t Lba = 0;  // of the first sector moved, when the status is 00h
};

// Reads and verifies by cylinder, head and sector, and the requests a PC BIOS refuses: an
// address outside the disk (04h), no sectors or more than 128 (01h), a disk that is not there
// (80h), a buffer past the end of memory (09h). A refused request moves nothing and leaves
// AL = 0; a buffer across a 64 KB page is fine for a hard disk.
TEST_F(FixedDisk, RequestsByCylinderHeadAndSector) {
  const TCHSCase cases[] = {
      {"read c0 h0 s2", 0x02, 1, cx(0, 2), 0, 0x80, 0x2000, 0, 0x00, 1},
      {"read c1 h0 s1", 0x02, 1, cx(1, 1), 0, 0x80, 0x2000, 0, 0x00, 68},
      {"read on from c0 h3 s17 into cylinder 1", 0x02, 2, cx(0, 17), 3, 0x80, 0x2000, 0, 0x00, 67},
      {"read c256, its bits 8-9 in CL", 0x02, 1, cx(256, 1), 0, 0x80, 0x2000, 0, 0x00, 17408},
      {"read the last sector by CHS", 0x02, 1, cx(299, 17), 3, 0x80, 0x2000, 0, 0x00, 20399},
      {"read 128 sectors", 0x02, 128, cx(0, 1), 1, 0x80, 0x1000, 0, 0x00, 17},
      {"read across a 64 KB page", 0x02, 2, cx(0, 2), 0, 0x80, 0x1000, 0xFF00, 0x00, 1},
      {"read 81h's last sector", 0x02, 1, cx(3, 63), 15, 0x81, 0x2000, 0, 0x00, 4031},
      {"verify the last sector", 0x04, 1, cx(299, 17), 3, 0x80, 0x2000, 0, 0x00},
      {"read on past the last cylinder", 0x02, 2, cx(299, 17), 3, 0x80, 0x2000, 0, 0x04},
      {"read cylinder 300", 0x02, 1, cx(300, 1), 0, 0x80, 0x2000, 0, 0x04},
      {"read head 4", 0x02, 1, cx(0, 1), 4, 0x80, 0x2000, 0, 0x04},
      {"read sector 18", 0x02, 1, cx(0, 18), 0, 0x80, 0x2000, 0, 0x04},
      {"read sector 0", 0x02, 1, cx(0, 0), 0, 0x80, 0x2000, 0, 0x04},
      {"read 81h's cylinder 4", 0x02, 1, cx(4, 1), 0, 0x81, 0x2000, 0, 0x04},
      {"verify sector 18", 0x04, 1, cx(0, 18), 0, 0x80, 0x2000, 0, 0x04},
      {"read no sectors", 0x02, 0, cx(0, 1), 0, 0x80, 0x2000, 0, 0x01},
      {"read 129 sectors", 0x02, 129, cx(0, 1), 0, 0x80, 0x2000, 0, 0x01},
      {"read 82h: no such disk", 0x02, 1, cx(0, 1), 0, 0x82, 0x2000, 0, 0x80},
      {"write 82h: no such disk", 0x03, 1, cx(0, 1), 0, 0x82, 0x2000, 0, 0x80},
      {"write cylinder 300", 0x03, 1, cx(300, 1), 0, 0x80, 0x2000, 0, 0x04},
      {"read past the end of memory", 0x02, 2, cx(0, 2), 0, 0x80, 0xFFFF, 0xFE10, 0x09},
  };
  build();
  const std::vector<uint8_t> before = fileBytes(Cwd.Dir / "hd0.img");
  for (const TCHSCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint32_t buffer = c.Es * 16u + c.Bx;
    const uint32_t bytes = std::max<uint32_t>(c.Count, 1) * Sector;
    if (buffer + bytes <= uint32_t(GuestMemorySize)) std::fill_n(mem() + buffer, bytes, 0xEE);
    cpu().setCF(c.Status == 0);
    chs(c.Ah, c.Count, c.Cx, c.Head, c.Drive, c.Es, c.Bx);
    EXPECT_EQ(regs().ah, c.Status);
    EXPECT_EQ(cpu().getCF(), c.Status != 0);
    EXPECT_EQ(status(), c.Status);
    EXPECT_EQ(regs().al, c.Status == 0 ? c.Count : 0) << "sectors moved";
    if (buffer + bytes > uint32_t(GuestMemorySize)) continue;
    if (c.Status == 0 && c.Ah == 0x02) {
      for (uint32_t i = 0; i < c.Count; ++i)
        ASSERT_EQ(stampAt(mem() + buffer + i * Sector), c.Lba + i) << "sector " << i;
    } else {
      EXPECT_TRUE(std::all_of(mem() + buffer, mem() + buffer + bytes, [](uint8_t b) {
        return b == 0xEE;
      })) << "nothing moved";
    }
  }
  // Service 01h: the status of the last request, from the status byte, which stays.
  regs().ax = 0x0100;
  regs().dl = 0x80;
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(regs().ah, 0x09);
  EXPECT_EQ(cpu().getCF(), 1);
  EXPECT_EQ(status(), 0x09);
  EXPECT_EQ(fileBytes(Cwd.Dir / "hd0.img"), before) << "the refused writes changed nothing";
}

struct TServiceCase {
  const char* Name;
  uint16_t Ax;
  uint8_t Drive;
  uint16_t Bx = 0, Cx = 0;
  uint8_t Ah = 0;
  bool CF = false;
  std::optional<uint16_t> WantBx = {}, WantCx = {}, WantDx = {};
};

// The services that move no data: each answers for a disk that is there and times out (or
// says "none") for one that is not; functions the BIOS does not serve are bad commands. The
// status byte holds AH when CF is set, else 00h.
TEST_F(FixedDisk, ServicesWithoutData) {
  const TServiceCase cases[] = {
      {.Name = "reset", .Ax = 0x0000, .Drive = 0x80},
      {.Name = "reset 82h", .Ax = 0x0000, .Drive = 0x82, .Ah = 0x80, .CF = true},
      {.Name = "alternate reset 81h", .Ax = 0x0D00, .Drive = 0x81},
      {.Name = "initialise drive parameters", .Ax = 0x0900, .Drive = 0x80},
      {.Name = "test unit ready", .Ax = 0x1000, .Drive = 0x81},
      {.Name = "test unit ready 82h", .Ax = 0x1000, .Drive = 0x82, .Ah = 0x80, .CF = true},
      {.Name = "recalibrate", .Ax = 0x1100, .Drive = 0x80},
      {.Name = "controller diagnostic, whatever the drive", .Ax = 0x1400, .Drive = 0x82},
      {.Name = "seek to cylinder 299", .Ax = 0x0C00, .Drive = 0x80, .Cx = cx(299, 1)},
      {.Name = "seek to cylinder 300",
       .Ax = 0x0C00,
       .Drive = 0x80,
       .Cx = cx(300, 1),
       .Ah = 0x04,
       .CF = true},
      {.Name = "format: not served", .Ax = 0x0500, .Drive = 0x80, .Ah = 0x01, .CF = true},
      {.Name = "read long: not served", .Ax = 0x0A00, .Drive = 0x80, .Ah = 0x01, .CF = true},
      {.Name = "parameters of 80h: c299, s17, h3",
       .Ax = 0x0800,
       .Drive = 0x80,
       .WantCx = 0x2B51,
       .WantDx = 0x0302},
      {.Name = "parameters of 81h",
       .Ax = 0x0800,
       .Drive = 0x81,
       .WantCx = 0x033F,
       .WantDx = 0x0F02},
      {.Name = "parameters of 82h: none",
       .Ax = 0x0800,
       .Drive = 0x82,
       .Ah = 0x07,
       .CF = true,
       .WantCx = 0x0000,
       .WantDx = 0x0002},
      {.Name = "disk type of 80h: CX:DX sectors",
       .Ax = 0x1500,
       .Drive = 0x80,
       .Ah = 0x03,
       .WantCx = 0x0000,
       .WantDx = 0x4FB0},
      {.Name = "disk type of 82h: none", .Ax = 0x1500, .Drive = 0x82, .Ah = 0x00},
      {.Name = "extensions: version 2.1, fixed-disk access",
       .Ax = 0x4100,
       .Drive = 0x80,
       .Bx = 0x55AA,
       .Ah = 0x21,
       .WantBx = 0xAA55,
       .WantCx = 0x0001},
      {.Name = "extensions without 55AAh",
       .Ax = 0x4100,
       .Drive = 0x80,
       .Bx = 0x1234,
       .Ah = 0x01,
       .CF = true},
      {.Name = "extensions of 82h",
       .Ax = 0x4100,
       .Drive = 0x82,
       .Bx = 0x55AA,
       .Ah = 0x01,
       .CF = true},
  };
  build();
  for (const TServiceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    regs().ax = c.Ax;
    regs().bx = c.Bx;
    regs().cx = c.Cx;
    regs().dx = c.Drive;
    board().writeByte(FixedDiskStatusAddr, 0x33);
    cpu().setCF(!c.CF);
    ASSERT_TRUE(interrupt(0x13));
    EXPECT_EQ(regs().ah, c.Ah);
    EXPECT_EQ(cpu().getCF(), c.CF);
    EXPECT_EQ(status(), c.CF ? c.Ah : 0);
    if (c.WantBx) {
      EXPECT_EQ(regs().bx, *c.WantBx);
    }
    if (c.WantCx) {
      EXPECT_EQ(regs().cx, *c.WantCx);
    }
    if (c.WantDx) {
      EXPECT_EQ(regs().dx, *c.WantDx);
    }
  }
}

struct TPacketCase {
  const char* Name;
  uint8_t Ah, Drive = 0x80, Size = 16;
  uint16_t Count;
  uint64_t Lba;
  uint8_t Status = 0;
  uint16_t Done;  // the packet's count afterwards
  uint16_t Segment = 0x2000, Offset = 0;
};

// The extended services by disk address packet: they reach the sectors past the CHS
// geometry, move the blocks inside the disk and give back how many, and refuse packets they
// cannot take.
TEST_F(FixedDisk, RequestsByDiskAddressPacket) {
  const TPacketCase cases[] = {
      {.Name = "read LBA 1", .Ah = 0x42, .Count = 1, .Lba = 1, .Done = 1},
      {.Name = "read the 40 sectors past CHS", .Ah = 0x42, .Count = 40, .Lba = 20400, .Done = 40},
      {.Name = "read 127 blocks", .Ah = 0x42, .Count = 127, .Lba = 1, .Done = 127},
      {.Name = "read 81h's last sector",
       .Ah = 0x42,
       .Drive = 0x81,
       .Count = 1,
       .Lba = 4095,
       .Done = 1},
      {.Name = "read no blocks", .Ah = 0x42, .Count = 0, .Lba = 1, .Done = 0},
      {.Name = "read on past the end: the 10 before it",
       .Ah = 0x42,
       .Count = 20,
       .Lba = 20430,
       .Status = 0x04,
       .Done = 10},
      {.Name = "read at the end", .Ah = 0x42, .Count = 1, .Lba = 20440, .Status = 0x04, .Done = 0},
      {.Name = "read at LBA 2^40",
       .Ah = 0x42,
       .Count = 1,
       .Lba = 1ull << 40,
       .Status = 0x04,
       .Done = 0},
      {.Name = "read 128 blocks", .Ah = 0x42, .Count = 128, .Lba = 1, .Status = 0x01, .Done = 0},
      {.Name = "a packet of 15 bytes",
       .Ah = 0x42,
       .Size = 15,
       .Count = 1,
       .Lba = 1,
       .Status = 0x01,
       .Done = 1},
      {.Name = "a 64-bit flat buffer address",
       .Ah = 0x42,
       .Count = 1,
       .Lba = 1,
       .Status = 0x01,
       .Done = 0,
       .Segment = 0xFFFF,
       .Offset = 0xFFFF},
      {.Name = "read past the end of memory",
       .Ah = 0x42,
       .Count = 2,
       .Lba = 1,
       .Status = 0x09,
       .Done = 0,
       .Segment = 0xFFFF,
       .Offset = 0xFE10},
      {.Name = "read 82h",
       .Ah = 0x42,
       .Drive = 0x82,
       .Count = 1,
       .Lba = 1,
       .Status = 0x80,
       .Done = 1},
      {.Name = "verify the last sector", .Ah = 0x44, .Count = 1, .Lba = 20439, .Done = 1},
      {.Name = "verify on past the end",
       .Ah = 0x44,
       .Count = 2,
       .Lba = 20439,
       .Status = 0x04,
       .Done = 1},
      {.Name = "seek to the last sector", .Ah = 0x47, .Count = 1, .Lba = 20439, .Done = 1},
      {.Name = "seek past the end",
       .Ah = 0x47,
       .Count = 1,
       .Lba = 20440,
       .Status = 0x04,
       .Done = 1},
  };
  build();
  for (const TPacketCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint32_t buffer = c.Segment * 16u + c.Offset;
    const bool inMemory = buffer + c.Count * Sector <= uint32_t(GuestMemorySize);
    if (inMemory) std::fill_n(mem() + buffer, c.Count * Sector, 0xEE);
    packet(c.Size, c.Count, c.Segment, c.Offset, c.Lba);
    regs().ax = static_cast<uint16_t>(c.Ah << 8);
    regs().dl = c.Drive;
    cpu().setCF(c.Status == 0);
    ASSERT_TRUE(interrupt(0x13));
    EXPECT_EQ(regs().ah, c.Status);
    EXPECT_EQ(cpu().getCF(), c.Status != 0);
    EXPECT_EQ(status(), c.Status);
    EXPECT_EQ(packetCount(), c.Done);
    if (!inMemory) continue;
    const bool reads = c.Ah == 0x42 && (c.Status == 0x00 || c.Status == 0x04);
    const uint32_t moved = reads ? c.Done : 0;
    for (uint32_t i = 0; i < c.Count; ++i) {
      const uint8_t* s = mem() + buffer + i * Sector;
      if (i < moved) {
        ASSERT_EQ(stampAt(s), c.Lba + i) << "block " << i;
      } else {
        ASSERT_TRUE(std::all_of(s, s + Sector, [](uint8_t b) { return b == 0xEE; }))
            << "block " << i << " untouched";
      }
    }
  }
}

// Service 48h fills as much of the caller's buffer as it says it has: 1Ah bytes, or 1Eh with
// the device table pointer (none); less than 1Ah is refused.
TEST_F(FixedDisk, ExtendedDriveParameters) {
  build();
  const struct {
    uint8_t Drive;
    uint16_t Room, Size;
    uint8_t Status;
    uint32_t Cylinders, Heads, PerTrack;
    uint64_t Sectors;
  } cases[] = {
      {0x80, 0x1A, 0x1A, 0x00, 300, 4, 17, Disk0Sectors},
      {0x80, 0x42, 0x1E, 0x00, 300, 4, 17, Disk0Sectors},
      {0x81, 0x1E, 0x1E, 0x00, 4, 16, 63, Disk1Sectors},
      {0x80, 0x18, 0x18, 0x01, 0, 0, 0, 0},
      {0x82, 0x1E, 0x1E, 0x80, 0, 0, 0, 0},
  };
  constexpr uint32_t At = 0x700;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Drive) + " with room for " + std::to_string(c.Room));
    std::fill_n(mem() + At, 0x42, 0xEE);
    board().writeWord(At, c.Room);
    regs().ax = 0x4800;
    regs().dl = c.Drive;
    regs().ds = 0;
    regs().si = At;
    ASSERT_TRUE(interrupt(0x13));
    EXPECT_EQ(regs().ah, c.Status);
    EXPECT_EQ(cpu().getCF(), c.Status != 0);
    EXPECT_EQ(board().readWord(At), c.Size);
    if (c.Status != 0) continue;
    auto dword = [&](uint32_t o) {
      return uint32_t{board().readWord(At + o)} | uint32_t{board().readWord(At + o + 2)} << 16;
    };
    EXPECT_EQ(board().readWord(At + 2), 0x0002) << "CHS information valid";
    EXPECT_EQ(uint32_t(dword(4)), c.Cylinders);
    EXPECT_EQ(uint32_t(dword(8)), c.Heads);
    EXPECT_EQ(uint32_t(dword(12)), c.PerTrack);
    EXPECT_EQ(uint32_t(dword(16)), c.Sectors);
    EXPECT_EQ(uint32_t(dword(20)), 0u);
    EXPECT_EQ(board().readWord(At + 24), 512);
    if (c.Size == 0x1E) {
      EXPECT_EQ(uint32_t(dword(26)), 0xFFFFFFFFu) << "no device table";
    }
    EXPECT_EQ(board().readByte(At + c.Size), 0xEE) << "nothing past the size given";
  }
}

// What the guest writes is read back by either addressing, and stays in memory: the image
// file keeps every byte.
TEST_F(FixedDisk, WritesStayInMemory) {
  build();
  const std::vector<uint8_t> before = fileBytes(Cwd.Dir / "hd0.img");
  std::fill_n(mem() + 0x30000, 2 * Sector, 0x5A);
  chs(0x03, 2, cx(299, 16), 3, 0x80, 0x3000, 0);  // LBA 20398 and 20399
  EXPECT_EQ(regs().ah, 0);
  EXPECT_EQ(writeByPacket(0x80, 20439, 0xA5), 0);  // the last sector, past CHS
  EXPECT_EQ(packetCount(), 1);

  packet(16, 3, 0x4000, 0, 20397);
  regs().ax = 0x4200;
  regs().dl = 0x80;
  ASSERT_TRUE(interrupt(0x13));
  EXPECT_EQ(stampAt(mem() + 0x40000), 20397u);
  EXPECT_TRUE(std::all_of(mem() + 0x40200, mem() + 0x40600, [](uint8_t b) { return b == 0x5A; }));
  std::vector<uint8_t> last(Sector);
  ASSERT_TRUE(machine().fixedDisk()->readSectors(0, 20439, 1, last.data()));
  EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](uint8_t b) { return b == 0xA5; }));
  EXPECT_FALSE(machine().fixedDisk()->readSectors(0, 20440, 1, last.data()));
  EXPECT_EQ(fileBytes(Cwd.Dir / "hd0.img"), before);
}

#ifndef _WIN32
// With --write the written sectors are in the image once the machine saves, and only they;
// a write past the end is refused and the file keeps its size.
TEST_F(FixedDisk, WithWriteTheSectorsReachTheImage) {
  build(true);
  std::string error;
  EXPECT_EQ(TVMDiskWriteBack::open(path("hd0.img"), error, TVMDiskWriteBack::DefaultPeriod,
                                   TVMImageKind::FixedDisk),
            nullptr)
      << "locked";
  EXPECT_EQ(writeByPacket(0x80, 1, 0x11), 0);
  EXPECT_EQ(writeByPacket(0x80, 20439, 0x22), 0);
  EXPECT_EQ(writeByPacket(0x81, 4095, 0x33), 0);
  EXPECT_EQ(writeByPacket(0x80, 20440, 0x44), 0x04);
  std::string failure;
  ASSERT_TRUE(machine().saveDisk(failure)) << failure;
  std::vector<uint8_t> expected =
      stampedImage(Disk0Sectors, masterBootRecord({{17, 20383, 4, 17}}));
  std::fill_n(expected.begin() + Sector, Sector, 0x11);
  std::fill_n(expected.end() - Sector, Sector, 0x22);
  EXPECT_EQ(fileBytes(Cwd.Dir / "hd0.img"), expected);
  expected = stampedImage(Disk1Sectors);
  std::fill_n(expected.end() - Sector, Sector, 0x33);
  EXPECT_EQ(fileBytes(Cwd.Dir / "hd1.img"), expected);
}

// An image larger than CHS reaches: 1024 cylinders by CHS (service 08h), the whole of it by
// packet, and service 48h marks its CHS information as not valid. The file is sparse.
TEST(FixedDiskLarge, TheExtendedServicesReachPastCHS) {
  THostScope scope;
  TTempCwd cwd;
  constexpr uint64_t sectors = 20971520;  // 10 GB
  const fs::path image = cwd.Dir / "big.img";
  { std::ofstream(image, std::ios::binary); }
  fs::resize_file(image, sectors * Sector);
  for (const uint64_t lba : {uint64_t{16450559}, uint64_t{16450560}, sectors - 1}) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t s[16];
    stamp(s, lba);
    f.seekp(static_cast<std::streamoff>(lba * Sector));
    f.write(reinterpret_cast<const char*>(s), sizeof s);
  }
  TVMMachineFiles files;
  files.DiskImage.clear();
  files.Boot = 'c';
  files.HardDisks[0] = image.string();
  TVMPCMachine machine(std::move(files));
  EXPECT_TRUE(scope.Log.has(LogProgress, "C: \"" + image.string() +
                                             "\", 20971520 sectors: 1024 cylinders, 255 heads, "
                                             "63 sectors per track (from the size)"));
  TVMFixedDisk& disk = *machine.fixedDisk();
  ASSERT_EQ(disk.count(), 1);
  EXPECT_EQ(disk.geometry(0).chsSectors(), 16450560u);
  uint8_t s[Sector];
  for (const uint64_t lba : {uint64_t{16450559}, uint64_t{16450560}, sectors - 1}) {
    ASSERT_TRUE(disk.readSectors(0, lba, 1, s)) << lba;
    EXPECT_EQ(stampAt(s), lba);
  }
  EXPECT_FALSE(disk.readSectors(0, sectors, 1, s));
}
#endif

// The BIOS data area counts the hard disks, the equipment word keeps to the diskettes, the
// parameter tables behind vectors 41h and 46h describe 80h and 81h, and the machine logs a
// line per disk.
TEST_F(FixedDisk, TheFirmwareDescribesTheDisks) {
  build(false, true);
  EXPECT_EQ(board().readByte(FixedDiskCountAddr), 2);
  EXPECT_EQ(board().readWord(EquipmentWordAddr), 0x0021);
  const struct {
    uint8_t Vector;
    uint16_t Cylinders;
    uint8_t Heads, Control, PerTrack;
  } tables[] = {{0x41, 300, 4, 0x00, 17}, {0x46, 4, 16, 0x08, 63}};
  for (const auto& t : tables) {
    SCOPED_TRACE(int(t.Vector));
    const uint32_t at = board().readWord(t.Vector * 4 + 2) * 16u + board().readWord(t.Vector * 4);
    EXPECT_GE(at, 0xF0000u);
    EXPECT_LE(at + 16, 0xF0400u);
    EXPECT_EQ(board().readWord(at), t.Cylinders);
    EXPECT_EQ(board().readByte(at + 2), t.Heads);
    EXPECT_EQ(board().readWord(at + 5), 0xFFFF) << "no write precompensation";
    EXPECT_EQ(board().readByte(at + 8), t.Control);
    EXPECT_EQ(board().readWord(at + 12), t.Cylinders) << "landing zone";
    EXPECT_EQ(board().readByte(at + 14), t.PerTrack);
  }
  EXPECT_TRUE(Scope.Log.has(LogProgress, "C: \"" + path("hd0.img") +
                                             "\", 20440 sectors: 300 cylinders, 4 heads, 17 "
                                             "sectors per track (partition table)"));
  EXPECT_TRUE(Scope.Log.has(LogProgress, "D: \"" + path("hd1.img") +
                                             "\", 4096 sectors: 4 cylinders, 16 heads, 63 "
                                             "sectors per track (from the size)"));
  EXPECT_EQ(machine().drivesText(), "A: DOS.bin  C: hd0.img  D: hd1.img");
  EXPECT_TRUE(Scope.Host.messages().empty());
}

// ---- images the machine refuses ----

struct TRefusal {
  const char* Name;
  std::function<void(TVMMachineFiles&, TTempCwd&)> Prepare;
  const char* Message;
};

// prepareDisks names an image the machine cannot use before anything runs, and the files
// that make a machine without a boot drive; a machine built from such files anyway leaves
// the image out, shows the message and reports it.
TEST(FixedDiskImages, RefusedWithAClearMessage) {
  const TRefusal cases[] = {
      {"not whole sectors",
       [](TVMMachineFiles& f, TTempCwd& d) {
         d.write("odd.img", std::vector<uint8_t>(1000, 1));
         f.HardDisks[0] = "odd.img";
       },
       "the hard disk image \"odd.img\" has 1000 bytes, which is not a whole number of 512-byte "
       "sectors"},
      {"empty",
       [](TVMMachineFiles& f, TTempCwd& d) {
         d.write("empty.img", {});
         f.HardDisks[0] = "empty.img";
       },
       "the hard disk image \"empty.img\" is empty"},
      {"missing", [](TVMMachineFiles& f, TTempCwd&) { f.HardDisks[0] = "none.img"; },
       "cannot find the hard disk image \"none.img\""},
      {"a folder",
       [](TVMMachineFiles& f, TTempCwd& d) {
         fs::create_directory(d.Dir / "dir.img");
         f.HardDisks[0] = "dir.img";
       },
       "the hard disk image \"dir.img\" is not a file"},
      {"D: without C:",
       [](TVMMachineFiles& f, TTempCwd& d) {
         d.write("hd.img", std::vector<uint8_t>(Sector * 8));
         f.HardDisks[1] = "hd.img";
       },
       "a second hard disk (D:) needs a first (C:)"},
      {"one file for two drives",
       [](TVMMachineFiles& f, TTempCwd& d) {
         d.write("hd.img", std::vector<uint8_t>(Sector * 8));
         f.HardDisks[0] = "hd.img";
         f.HardDisks[1] = (d.Dir / "hd.img").string();
       },
       "is given for both C: and D:"},
      {"C: boots without a hard disk", [](TVMMachineFiles& f, TTempCwd&) { f.Boot = 'c'; },
       "drive C: boots, but no hard disk image is given"},
      {"A: boots without a diskette", [](TVMMachineFiles& f, TTempCwd&) { f.DiskImage.clear(); },
       "drive A: boots, but no diskette image is given for it"},
      {"another boot drive", [](TVMMachineFiles& f, TTempCwd&) { f.Boot = 'x'; },
       "the boot drive is a or c, not x"},
      {"B: missing", [](TVMMachineFiles& f, TTempCwd&) { f.FloppyB = "nob.img"; },
       "cannot find the diskette image \"nob.img\""},
#ifndef _WIN32
      {"read-only with --write",
       [](TVMMachineFiles& f, TTempCwd& d) {
         d.write("ro.img", std::vector<uint8_t>(Sector * 8));
         fs::permissions(d.Dir / "ro.img", fs::perms::owner_read);
         f.HardDisks[0] = "ro.img";
         f.Write = true;
       },
       "is read-only"},
#endif
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(c.Name);
    THostScope scope;
    TTempCwd dir;
    dir.write("DOS.bin", std::vector<uint8_t>(DiskImageBytes));
    TVMMachineFiles files;
    c.Prepare(files, dir);
    std::string error;
    EXPECT_FALSE(TVMPCMachine::prepareDisks(files, error));
    EXPECT_NE(error.find(c.Message), std::string::npos) << error;
  }
  // Built anyway: the image is left out, and the machine says why.
  THostScope scope;
  TTempCwd dir;
  dir.write("DOS.bin", std::vector<uint8_t>(DiskImageBytes));
  dir.write("odd.img", std::vector<uint8_t>(1000, 1));
  dir.write("hd.img", stampedImage(8));
  TVMMachineFiles files;
  files.HardDisks = {"odd.img", "hd.img"};
  TVMPCMachine machine(std::move(files));
  const std::string refusal =
      "the hard disk image \"odd.img\" has 1000 bytes, which is not a whole number of 512-byte "
      "sectors";
  EXPECT_EQ(machine.diskError(), refusal);
  const std::vector<std::string> shown = scope.Host.messages();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), refusal), 1);
  ASSERT_EQ(machine.fixedDisk()->count(), 1);
  EXPECT_EQ(machine.fixedDisk()->path(0), "hd.img") << "the next disk is 80h";
  EXPECT_EQ(machine.mainBoard()->readByte(FixedDiskCountAddr), 1);
}

// Files that are all fine: prepareDisks says so, with the lines the machine logs.
TEST(FixedDiskImages, PreparedWithTheirLines) {
  THostScope scope;
  TTempCwd dir;
  dir.write("a.img", std::vector<uint8_t>(DiskImageBytes));
  dir.write("hd.img", stampedImage(Disk0Sectors, masterBootRecord({{17, 20383, 4, 17}})));
  TVMMachineFiles files;
  files.DiskImage = "a.img";
  files.HardDisks[0] = "hd.img";
  files.Boot = 'C';
  std::string error;
  std::vector<std::string> lines;
  ASSERT_TRUE(TVMPCMachine::prepareDisks(files, error, &lines)) << error;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "A: \"a.img\": 80 cylinders, 2 heads, 18 sectors per track (from the size)",
                       "C: \"hd.img\", 20440 sectors: 300 cylinders, 4 heads, 17 sectors per "
                       "track (partition table)"}));
}
}  // namespace

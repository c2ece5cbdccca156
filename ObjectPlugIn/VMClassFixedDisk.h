// TVMFixedDisk: the hard disks 80h (C:) and 81h (D:). Each is its image file, read on demand,
// with every sector the guest writes kept in host memory (and, with --write, saved into the
// file as well); its geometry comes from the partition table when that fits the image, else
// from the image's size. Serves INT 13h for DL 80h and up, which the diskette device hands on.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VMClassDevice.h"

class TVMDiskWriteBack;

constexpr int FixedDiskDrives = 2;
constexpr int32_t FixedDiskStatusAddr = 0x474;  // last hard-disk status, 0040:0074
constexpr int32_t FixedDiskCountAddr = 0x475;   // number of hard disks, 0040:0075
// The vectors that point at the parameter tables of 80h and 81h, 16 bytes each.
constexpr uint8_t FixedDiskTableVectors[FixedDiskDrives] = {0x41, 0x46};
constexpr uint32_t FixedDiskTableBytes = 16;
// What INT 13h reaches by cylinder, head and sector: 1024 cylinders of 255 heads of 63
// sectors (8,422,686,720 bytes). The extended services reach the rest of a larger image.
constexpr uint32_t FixedDiskMaxCylinders = 1024;
constexpr uint32_t FixedDiskMaxHeads = 255;
constexpr uint32_t FixedDiskMaxSectorsPerTrack = 63;
// The most sectors one request moves: 128 by cylinder, head and sector (64 KB), 127 by
// a disk address packet.
constexpr uint32_t FixedDiskMaxCount = 128;
constexpr uint32_t FixedDiskMaxPacketCount = 127;

enum class TVMGeometrySource { PartitionTable, Size };

// A hard disk's geometry as INT 13h addresses it, and the image's size.
struct TVMFixedDiskGeometry {
  uint32_t Cylinders = 0;  // at most 1024
  uint32_t Heads = 0;
  uint32_t SectorsPerTrack = 0;
  uint64_t Sectors = 0;  // the image's; Cylinders x Heads x SectorsPerTrack of them by CHS
  TVMGeometrySource Source = TVMGeometrySource::Size;
  uint64_t chsSectors() const { return uint64_t{Cylinders} * Heads * SectorsPerTrack; }
};

// The geometry of an image of `sectors` sectors whose first sector is `first` (512 bytes;
// null when there is none). The partition table gives the heads and sectors per track by
// its entries' end addresses when every entry lies inside the image and its cylinder, head
// and sector fields agree with its LBA fields under that geometry; otherwise the size does,
// with 63 sectors per track and 16 heads, or 32, 64, 128 or 255 heads where 16 would need
// more than 1024 cylinders.
TVMFixedDiskGeometry fixedDiskGeometryFor(const uint8_t* first, uint64_t sectors);
// Why a file of `size` bytes cannot be a hard disk (it is empty, or not whole 512-byte
// sectors), naming `path`; empty when it can.
std::string fixedDiskSizeProblem(const std::string& path, uint64_t size);
// The line the machine logs for hard disk `index` (0 is C:): its file, its size in sectors,
// its geometry and where that came from, e.g. `C: "hd.img", 32130 sectors: 2 cylinders,
// 255 heads, 63 sectors per track (partition table)`.
std::string fixedDiskDescription(int index, const std::string& path, const TVMFixedDiskGeometry& g);
// Reads a hard-disk image's size and first sector to give its geometry (the same as the
// device would take). False, with `error` naming the file and what is wrong, when it cannot
// be a hard disk: missing, not a file, unreadable, empty or not whole sectors.
bool fixedDiskInspect(const std::string& path, TVMFixedDiskGeometry& geometry, std::string& error);

class TVMFixedDisk : public TVMDevice {
 public:
  TVMFixedDisk();
  ~TVMFixedDisk() override;

  // Before the device is attached: the image of the next hard disk (80h, then 81h) and,
  // with --write, the store that saves the guest's writes into it.
  void addImage(std::string path, std::unique_ptr<TVMDiskWriteBack> store);

  // Opens every image given and logs its line (fixedDiskDescription); an image that cannot
  // be a hard disk is left out with a message, and the next one takes its number. Then
  // 0040:0075 gets the number of hard disks, 0040:0074 status 00h, and the parameter tables
  // that vectors 41h and 46h point at (in the firmware block) the disks' geometries.
  void initDevice() override;
  // INT 13h for DL 80h and up. The diskette device claims the vector and hands these on.
  void serveINT(uint8_t vector) override;

  int count() const { return static_cast<int>(FDisks.size()); }
  const TVMFixedDiskGeometry& geometry(int index) const { return FDisks[index]->Geometry; }
  const std::string& path(int index) const { return FDisks[index]->Path; }
  // What initDevice could not attach, one sentence per image; empty when all were.
  const std::string& error() const { return FError; }

  // The sectors as the guest reads them, its writes included: false for a range that
  // leaves the image or a read of the file that failed (reported once per disk).
  bool readSectors(int index, uint64_t lba, uint32_t count, uint8_t* out);

  // Once the guest writes no more: the last save into every image with --write. False, with
  // `failure` naming each image not saved in full, when one failed.
  bool closeStores(std::string& failure);

 private:
  struct TDisk {
    std::string Path;
    std::FILE* File = nullptr;  // opened for reading only
    TVMFixedDiskGeometry Geometry;
    // The sectors the guest wrote, by LBA. They stay here for the machine's life, so a
    // guest that rewrites a whole disk holds its size in host memory.
    std::unordered_map<uint64_t, std::array<uint8_t, 512>> Written;
    std::unique_ptr<TVMDiskWriteBack> WriteBack;
    bool ReadFailed = false;  // reported
  };

  TDisk* diskOf(uint8_t dl) const;
  bool readDisk(TDisk& disk, uint64_t lba, uint32_t count, uint8_t* out);
  void writeDisk(TDisk& disk, uint64_t lba, uint32_t count, const uint8_t* in);
  // Services 02h, 03h, 04h (by cylinder, head and sector) and 42h, 43h, 44h (by packet):
  // the status.
  // Reads (02h, 42h) or writes (03h, 43h) `count` sectors from `lba` at guest `address`, or
  // verifies them (04h, 44h: read, and the bytes dropped); false when a read failed.
  bool moveSectors(TDisk& disk, uint8_t service, uint64_t lba, uint32_t count, uint32_t address);
  uint8_t transferCHS(TDisk* disk, uint8_t service);
  uint8_t transferPacket(TDisk* disk, uint8_t service);
  // Service 48h: the drive parameters into the caller's buffer.
  uint8_t driveParameters(TDisk* disk);
  void writeParameterTables();
  void report(const std::string& text);

  std::vector<std::pair<std::string, std::unique_ptr<TVMDiskWriteBack>>> FGiven;
  std::vector<std::unique_ptr<TDisk>> FDisks;
  std::string FError;
};

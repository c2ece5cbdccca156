// TVMMagneticDisk: one diskette, drive 0, held in host memory as a copy of its image file
// (DOS.bin unless given another). The image's size chooses the geometry (160 KB to 2.88 MB).
// Serves INT 13h by copying whole sectors between that copy and guest memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "VMClassDevice.h"

class TVMDiskWriteBack;

constexpr int32_t DiskSectorBytes = 512;
constexpr int32_t DiskStatusAddr = 0x441;
constexpr int32_t DiskParameterVectorAddr = 0x1E * 4;  // the diskette parameter table
constexpr int32_t DiskParameterSectorsPerTrack = 4;    // its byte of sectors per track

// A diskette format: its tracks, sides and sectors, and the drive type INT 13h AH=08h
// reports for it in BL.
struct TDiskGeometry {
  int32_t Cylinders;
  int32_t Heads;
  int32_t SectorsPerTrack;
  uint8_t DriveType;
  constexpr int32_t bytes() const { return Cylinders * Heads * SectorsPerTrack * DiskSectorBytes; }
};

// The standard formats, by image size. An image of any other size is taken as a 1.44 MB
// diskette: a shorter file reads as zeros past its end, a longer one is cut.
constexpr TDiskGeometry DiskGeometries[] = {
    {40, 1, 8, 0x01},   // 160 KB, in a 360 KB drive
    {40, 1, 9, 0x01},   // 180 KB
    {40, 2, 8, 0x01},   // 320 KB
    {40, 2, 9, 0x01},   // 360 KB
    {80, 2, 9, 0x03},   // 720 KB
    {80, 2, 15, 0x02},  // 1.2 MB
    {80, 2, 18, 0x04},  // 1.44 MB
    {80, 2, 36, 0x06},  // 2.88 MB
};
constexpr TDiskGeometry DiskDefaultGeometry = DiskGeometries[6];
constexpr int32_t DiskImageBytes = DiskDefaultGeometry.bytes();  // 1,474,560
constexpr int32_t DiskLargestImageBytes = DiskGeometries[7].bytes();

// The geometry of an image of `size` bytes.
TDiskGeometry diskGeometryFor(uint64_t size);

class TVMMagneticDisk : public TVMDevice {
 public:
  TVMMagneticDisk();

  // Reads the image file into the image, which takes the geometry of the file's size, and
  // puts that geometry's sectors per track into the diskette parameter table.
  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;

  // The image itself, for inspection; geometry().bytes() long once initialised.
  const uint8_t* image() const { return FImage.get(); }
  const TDiskGeometry& geometry() const { return FGeometry; }

  // The file initDevice reads: DOS.bin in the current directory unless set before.
  void setImageFile(std::string path) { FImageFile = std::move(path); }
  // With --write: every sector the guest writes also goes to `store`, for the file. Not owned.
  void setWriteBack(TVMDiskWriteBack* store) { FWriteBack = store; }

 private:
  // Copies count sectors between the image and guest memory at `address`. False when the
  // transfer was refused; nothing is copied then.
  bool transferSectors(uint8_t drive, uint8_t head, uint8_t cylinder, uint8_t sector,
                       uint32_t address, uint8_t count, bool toImage);
  // Services 02h and 03h.
  void readWriteSectors(bool toImage);
  void setStatus();

  TDiskGeometry FGeometry = DiskDefaultGeometry;
  std::unique_ptr<uint8_t[]> FImage;
  std::string FImageFile = "DOS.bin";
  TVMDiskWriteBack* FWriteBack = nullptr;
};

// TVMMagneticDisk: one 1.44 MB diskette, drive 0, held in host memory as a copy of DOS.bin.
// Serves INT 13h by copying whole sectors between that copy and guest memory.
#pragma once

#include <cstdint>
#include <memory>

#include "VMClassDevice.h"

constexpr int32_t DiskSectorBytes = 512;
constexpr int32_t DiskSectorsPerTrack = 18;
constexpr int32_t DiskCylinders = 80;
constexpr int32_t DiskHeads = 2;
constexpr int32_t DiskImageBytes =
    DiskSectorBytes * DiskSectorsPerTrack * DiskCylinders * DiskHeads;  // 1,474,560
constexpr int32_t DiskStatusAddr = 0x441;

class TVMMagneticDisk : public TVMDevice {
 public:
  TVMMagneticDisk();

  // Allocates the zero-filled image and reads DOS.bin (up to the image size) into it.
  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;

  // The image itself, for inspection; DiskImageBytes long once initialised.
  const uint8_t* image() const { return FImage.get(); }

 private:
  // Copies count sectors between the image and guest memory at `address`. False when the
  // transfer was refused; nothing is copied then.
  bool transferSectors(uint8_t drive, uint8_t head, uint8_t cylinder, uint8_t sector,
                       uint32_t address, uint8_t count, bool toImage);
  // Services 02h and 03h.
  void readWriteSectors(bool toImage);
  void setStatus();

  std::unique_ptr<uint8_t[]> FImage;
};

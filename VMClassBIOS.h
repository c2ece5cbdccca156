// TVMBIOS: copies the boot sector (the boot drive's first sector) and the two BIOS images
// into guest memory before the processor starts, and tells the firmware which drive boots.
#pragma once

#include <cstdint>
#include <string>

#include "VMClassHardware.h"

class TVMMainBoard;

enum TVMBIOSStatus : uint8_t {
  BIOSNotFound = 0,   // a file was missing; loading stopped there
  BIOSShortFile = 1,  // a file held fewer bytes than required; loading stopped there
  BIOSLoaded = 2,     // all three images are in guest memory
};

// The two images in the BIOS folder, each of exactly this many bytes: the vector table with
// the BIOS data area, loaded at linear 0, and the handler code at F000:0000.
struct TVMBIOSImage {
  const char* Name;
  uint32_t Size;
};
inline constexpr TVMBIOSImage BIOSVectorImage{"VirtualBIOS_INT.bin", 0x500};
inline constexpr TVMBIOSImage BIOSCodeImage{"VirtualBios_0xf0000.bin", 0x400};
// The boot sector: the boot drive's first sector.
inline constexpr uint32_t BootSectorBytes = 0x200;
// The firmware block's byte that names the drive INT 19h boots (00h A:, 80h C:), as
// Firmware/layout.inc places it (E_BOOT_DRIVE).
inline constexpr uint32_t BIOSBootDriveAddr = 0xF0000 + 0x0240;

class TVMBIOS : public TVMHardware {
 public:
  explicit TVMBIOS(TVMMainBoard* board);
  uint8_t loadImages();
  // Where loadImages reads: the boot drive's image (its first sector boots) and the folder
  // of the two BIOS images. DOS.bin and BIOSData in the current directory unless set before.
  void setFiles(std::string diskImage, std::string biosDir) {
    FDiskImage = std::move(diskImage);
    FBIOSDir = std::move(biosDir);
  }
  // The drive INT 19h boots (00h or 80h), which loadImages writes into the firmware block.
  void setBootDrive(uint8_t drive) { FBootDrive = drive; }

 private:
  TVMMainBoard* FVMMainBoard;
  std::string FDiskImage = "DOS.bin";
  std::string FBIOSDir = "BIOSData";
  uint8_t FBootDrive = 0x00;
};

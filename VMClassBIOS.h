// TVMBIOS: copies the boot sector and the two BIOS images into guest memory before the
// processor starts.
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
// The boot sector: the disk image's first sector.
inline constexpr uint32_t BootSectorBytes = 0x200;

class TVMBIOS : public TVMHardware {
 public:
  explicit TVMBIOS(TVMMainBoard* board);
  uint8_t loadImages();
  // Where loadImages reads: the disk image (its first sector boots) and the folder of the two
  // BIOS images. DOS.bin and BIOSData in the current directory unless set before.
  void setFiles(std::string diskImage, std::string biosDir) {
    FDiskImage = std::move(diskImage);
    FBIOSDir = std::move(biosDir);
  }

 private:
  TVMMainBoard* FVMMainBoard;
  std::string FDiskImage = "DOS.bin";
  std::string FBIOSDir = "BIOSData";
};

// Loading of the boot drive's first sector (DOS.bin unless the machine was given another),
// the vector table with the BIOS data area, and the handler code at F000:0000, each with its
// own messages; then the boot drive into the handler code.
#include "VMClassBIOS.h"

#include <cstdio>
#include <filesystem>

#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "VMClassMainBoard.h"

namespace {
struct TImageFile {
  const char* Name;  // the disk image itself when null, else a file in the BIOS folder
  uint32_t Size;
  uint32_t Address;
  const char* NotFound;
  const char* Found;
  const char* ReadFailed;
  const char* Loaded;
};

// The boot image and the BIOS folder are DOS.bin and BIOSData/ in the current directory
// unless the machine was given others.
constexpr TImageFile ImageFiles[] = {
    {nullptr, BootSectorBytes, 0x7C00, "Can not find the execution file!",
     "Found the execution file!", "Can not read the execution file!", "Read the execution file!"},
    {BIOSVectorImage.Name, BIOSVectorImage.Size, 0x0000, "Can not find the BIOS_INT file!",
     "Found the BIOS_INT file!", "Can not read the BIOS_INT file!", "Read the BIOS_INT file!"},
    {BIOSCodeImage.Name, BIOSCodeImage.Size, 0xF0000, "Can not find the BIOS_Stuff file!",
     "Found the BIOS_Stuff file!", "Can not read the BIOS_Stuff file!",
     "Read the BIOS_Stuff file!"},
};

}  // namespace

TVMBIOS::TVMBIOS(TVMMainBoard* board) : FVMMainBoard(board) {
  FName = "VMBIOS";
}

uint8_t TVMBIOS::loadImages() {
  uint8_t* memory = FVMMainBoard->getMemory();
  for (const TImageFile& image : ImageFiles) {
    const std::string path = image.Name == nullptr ? FDiskImage : FBIOSDir + "/" + image.Name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      writeLog(LogNotFound, image.NotFound);
      showMessage(image.NotFound);
      return BIOSNotFound;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      // Present but unreadable (permissions): a read failure, not a missing file.
      writeLog(LogReadFailed, image.ReadFailed);
      showMessage(image.ReadFailed);
      return BIOSShortFile;
    }
    writeLog(LogProgress, image.Found);
    size_t got = std::fread(memory + image.Address, 1, image.Size, file);
    std::fclose(file);
    if (got < image.Size) {
      writeLog(LogReadFailed, image.ReadFailed);
      showMessage(image.ReadFailed);
      return BIOSShortFile;
    }
    writeLog(LogProgress, image.Loaded);
  }
  FVMMainBoard->writeByte(BIOSBootDriveAddr, FBootDrive);
  FVMMainBoard->writeWord(KeyHeadAddr, KeyRingStart);
  FVMMainBoard->writeWord(KeyTailAddr, KeyRingStart);
  FVMMainBoard->noteStartVectors();
  return BIOSLoaded;
}

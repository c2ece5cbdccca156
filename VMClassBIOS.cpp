// Loading of DOS.bin's boot sector, the vector table with the BIOS data area, and the
// handler code at F000:0000, each with its own messages.
#include "VMClassBIOS.h"

#include <cstdio>
#include <filesystem>

#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "VMClassMainBoard.h"

namespace {
struct TImageFile {
  const char* Path;
  uint32_t Size;
  uint32_t Address;
  const char* NotFound;
  const char* Found;
  const char* ReadFailed;
  const char* Loaded;
};

// Paths are relative to the current directory, like the program's own lookup.
constexpr TImageFile ImageFiles[] = {
    {"DOS.bin", 0x200, 0x7C00, "Can not find the execution file!", "Found the execution file!",
     "Can not read the execution file!", "Read the execution file!"},
    {"BIOSData/VirtualBIOS_INT.bin", 0x500, 0x0000, "Can not find the BIOS_INT file!",
     "Found the BIOS_INT file!", "Can not read the BIOS_INT file!", "Read the BIOS_INT file!"},
    {"BIOSData/VirtualBios_0xf0000.bin", 0x400, 0xF0000, "Can not find the BIOS_Stuff file!",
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
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image.Path, ec)) {
      writeLog(LogNotFound, image.NotFound);
      showMessage(image.NotFound);
      return BIOSNotFound;
    }
    std::FILE* file = std::fopen(image.Path, "rb");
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
  FVMMainBoard->writeWord(KeyHeadAddr, KeyRingStart);
  FVMMainBoard->writeWord(KeyTailAddr, KeyRingStart);
  return BIOSLoaded;
}

// The diskette: loading DOS.bin into the host-side image and the INT 13h services (reset,
// status, sector read and write, drive parameters, disk type).
#include "ObjectPlugIn/VMClassMagneticDisk.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMClassMainBoard.h"

namespace {
constexpr const char* ImageFile = "DOS.bin";
constexpr const char* DriveOutOfRangeText = "the drive is out of range";
constexpr uint8_t StatusSectorNotFound = 0x04;
}  // namespace

TVMMagneticDisk::TVMMagneticDisk() {
  FName = "VMMagneticDisk";
}

void TVMMagneticDisk::initDevice() {
  FImage = std::make_unique<uint8_t[]>(DiskImageBytes);  // value-initialised: all zero
  std::error_code ec;
  if (!std::filesystem::is_regular_file(ImageFile, ec)) return;
  if (std::FILE* file = std::fopen(ImageFile, "rb")) {
    (void)std::fread(FImage.get(), 1, DiskImageBytes, file);
    std::fclose(file);
  }
}

void TVMMagneticDisk::getINTs(TArrINT& list) {
  list = {0x13};
}

void TVMMagneticDisk::setStatus() {
  FVMMainBoard->writeByte(DiskStatusAddr, FVMCPU->FVMRegister.ah);
}

void TVMMagneticDisk::serveINT(uint8_t vector) {
  if (vector != 0x13) return;
  TVMRegister& r = FVMCPU->FVMRegister;
  switch (r.ah) {
    case 0x00:  // reset
      if (r.dl == 0) {
        r.ah = 0x00;
        FVMCPU->setCF(0);
      } else {
        r.ah = 0x0C;
        FVMCPU->setCF(1);
      }
      setStatus();
      break;
    case 0x01:  // get status
      r.ah = FVMMainBoard->readByte(DiskStatusAddr);
      break;
    case 0x02:  // read sectors
      readWriteSectors(false);
      break;
    case 0x03:  // write sectors
      readWriteSectors(true);
      break;
    case 0x08:  // get drive parameters
      if (r.dl >= 0x80) {
        r.ah = 0x01;
        FVMCPU->setCF(1);
        setStatus();
        FVMCPU->setPF(0);
        FVMCPU->setIF(0);
        break;
      }
      r.ah = 0x00;
      r.bl = 0x04;                          // 1.44 MB drive
      r.ch = 0x4F;                          // last cylinder
      r.cl = 0x12;                          // sectors per track
      r.dh = 0x01;                          // last head
      r.dl = 0x02;                          // two drives
      r.di = FVMMainBoard->readWord(0x78);  // the vector of interrupt 1Eh
      r.es = FVMMainBoard->readWord(0x7A);
      FVMCPU->setCF(0);
      setStatus();
      break;
    case 0x15:  // get disk type: the status byte receives 15h, then the type goes to AH
      FVMCPU->setCF(0);
      setStatus();
      r.ah = r.dl < 2 ? 0x01 : 0x00;
      break;
    default:  // verify, format and the rest: no effect, AH and CF untouched
      break;
  }
}

void TVMMagneticDisk::readWriteSectors(bool toImage) {
  TVMRegister& r = FVMCPU->FVMRegister;
  const bool valid =
      r.dl == 0 && r.dh < DiskHeads && r.cl <= DiskSectorsPerTrack && r.ch < DiskCylinders;
  const uint32_t address = static_cast<uint32_t>(r.es) * 16 + r.bx;
  if (valid && transferSectors(r.dl, r.dh, r.ch, r.cl, address, r.al, toImage)) {
    r.ah = 0x00;
    FVMCPU->setCF(0);
  } else {
    r.ah = StatusSectorNotFound;
    FVMCPU->setCF(1);
  }
  setStatus();
}

bool TVMMagneticDisk::transferSectors(uint8_t drive, uint8_t head, uint8_t cylinder, uint8_t sector,
                                      uint32_t address, uint8_t count, bool toImage) {
  if (drive != 0) {
    writeLog(LogUnhandled, DriveOutOfRangeText);
    showMessage(DriveOutOfRangeText);
    return false;
  }
  // Sector 0 lies before the first sector of its track, and a long count may run past the
  // end of the image or of guest memory. Such a transfer is refused as a whole (the caller
  // reports sector not found) rather than clipped, so a guest never gets a partial buffer
  // that looks like a success.
  if (sector == 0) return false;
  const int64_t offset =
      ((static_cast<int64_t>(cylinder) * DiskHeads + head) * DiskSectorsPerTrack + sector - 1) *
      DiskSectorBytes;
  const int64_t bytes = static_cast<int64_t>(count) * DiskSectorBytes;
  if (offset + bytes > DiskImageBytes) return false;
  if (static_cast<int64_t>(address) + bytes > GuestMemorySize) return false;
  if (bytes == 0) return true;
  if (toImage) {
    std::memcpy(FImage.get() + offset, FVMMemory + address, static_cast<size_t>(bytes));
  } else {
    std::memcpy(FVMMemory + address, FImage.get() + offset, static_cast<size_t>(bytes));
  }
  return true;
}

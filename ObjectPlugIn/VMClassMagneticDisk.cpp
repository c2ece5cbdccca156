// The diskette: loading its image file (DOS.bin unless given another) into the host-side
// image with the geometry of its size, the INT 13h services (reset, status, sector read and
// write, drive parameters, disk type), and with --write the written sectors to the store.
#include "ObjectPlugIn/VMClassMagneticDisk.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"
#include "VMClassMainBoard.h"

namespace {
constexpr const char* DriveOutOfRangeText = "the drive is out of range";
constexpr uint8_t StatusSectorNotFound = 0x04;
}  // namespace

TVMMagneticDisk::TVMMagneticDisk() {
  FName = "VMMagneticDisk";
}

TDiskGeometry diskGeometryFor(uint64_t size) {
  for (const TDiskGeometry& g : DiskGeometries)
    if (size == static_cast<uint64_t>(g.bytes())) return g;
  return DiskDefaultGeometry;
}

void TVMMagneticDisk::initDevice() {
  std::error_code ec;
  const bool present = std::filesystem::is_regular_file(FImageFile, ec);
  const uint64_t size = present ? std::filesystem::file_size(FImageFile, ec) : 0;
  FGeometry = diskGeometryFor(ec ? 0 : size);
  const auto bytes = static_cast<size_t>(FGeometry.bytes());
  FImage = std::make_unique<uint8_t[]>(bytes);  // value-initialised: all zero
  if (present) {
    if (std::FILE* file = std::fopen(FImageFile.c_str(), "rb")) {
      (void)std::fread(FImage.get(), 1, bytes, file);
      std::fclose(file);
    }
  }
  // The table the vector of interrupt 1Eh points at gets this diskette's sectors per track.
  // With no vector table loaded (the vector is 0) there is no table to change.
  const uint32_t table =
      static_cast<uint32_t>(FVMMainBoard->readWord(DiskParameterVectorAddr + 2)) * 16 +
      FVMMainBoard->readWord(DiskParameterVectorAddr);
  if (table != 0 && table + DiskParameterSectorsPerTrack < static_cast<uint32_t>(GuestMemorySize))
    FVMMainBoard->writeByte(static_cast<int32_t>(table + DiskParameterSectorsPerTrack),
                            static_cast<uint8_t>(FGeometry.SectorsPerTrack));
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
      r.bl = FGeometry.DriveType;
      r.ch = static_cast<uint8_t>(FGeometry.Cylinders - 1);  // last cylinder
      r.cl = static_cast<uint8_t>(FGeometry.SectorsPerTrack);
      r.dh = static_cast<uint8_t>(FGeometry.Heads - 1);  // last head
      r.dl = 0x01;                                       // one drive, A:
      r.di = FVMMainBoard->readWord(DiskParameterVectorAddr);
      r.es = FVMMainBoard->readWord(DiskParameterVectorAddr + 2);
      FVMCPU->setCF(0);
      setStatus();
      break;
    case 0x15:  // get disk type: the status byte receives 15h, then the type goes to AH
      FVMCPU->setCF(0);
      setStatus();
      r.ah = r.dl == 0 ? 0x01 : 0x00;  // drive A: only
      break;
    default:  // verify, format and the rest: no effect, AH and CF untouched
      break;
  }
}

void TVMMagneticDisk::readWriteSectors(bool toImage) {
  TVMRegister& r = FVMCPU->FVMRegister;
  const bool valid = r.dl == 0 && r.dh < FGeometry.Heads && r.cl <= FGeometry.SectorsPerTrack &&
                     r.ch < FGeometry.Cylinders;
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
      ((static_cast<int64_t>(cylinder) * FGeometry.Heads + head) * FGeometry.SectorsPerTrack +
       sector - 1) *
      DiskSectorBytes;
  const int64_t bytes = static_cast<int64_t>(count) * DiskSectorBytes;
  if (offset + bytes > FGeometry.bytes()) return false;
  if (static_cast<int64_t>(address) + bytes > GuestMemorySize) return false;
  if (bytes == 0) return true;
  if (toImage) {
    std::memcpy(FImage.get() + offset, FVMMemory + address, static_cast<size_t>(bytes));
    if (FWriteBack != nullptr)
      (void)FWriteBack->noteWrite(static_cast<uint64_t>(offset), FImage.get() + offset,
                                  static_cast<size_t>(bytes));
  } else {
    std::memcpy(FVMMemory + address, FImage.get() + offset, static_cast<size_t>(bytes));
  }
  return true;
}

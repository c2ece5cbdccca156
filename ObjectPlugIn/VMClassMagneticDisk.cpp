// The diskette drives: images loaded into host memory with the geometry of their size, the
// changes of diskette that other threads ask for and the processor thread makes, the INT 13h
// services for A: and B: (reset, status, sector read and write, drive parameters, disk type,
// change line), and with --write the written sectors to each diskette's store.
#include "ObjectPlugIn/VMClassMagneticDisk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "ObjectPlugIn/VMClassFixedDisk.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"
#include "VMClassMainBoard.h"

namespace {
namespace fs = std::filesystem;

std::string inQuotes(const std::string& path) {
  return "\"" + path + "\"";
}

std::string driveName(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":";
}

// Fills the diskette's image from its file with the geometry of the file's size: a file
// shorter than that reads as zeros past its end, a longer one is cut. False when the file
// could not be opened; the image is then blank.
bool readImage(TVMDiskette& diskette) {
  std::error_code ec;
  const uint64_t size =
      fs::is_regular_file(diskette.Path, ec) ? fs::file_size(diskette.Path, ec) : 0;
  diskette.Geometry = diskGeometryFor(ec ? 0 : size);
  diskette.Image.assign(static_cast<size_t>(diskette.Geometry.bytes()), 0);
  std::FILE* file = std::fopen(diskette.Path.c_str(), "rb");
  if (file == nullptr) return false;
  (void)std::fread(diskette.Image.data(), 1, diskette.Image.size(), file);
  std::fclose(file);
  return true;
}
}  // namespace

std::string diskImageKey(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

std::string disketteFileProblem(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found)
    return "cannot find the diskette image " + inQuotes(path);
  if (ec || status.type() != fs::file_type::regular)
    return "the diskette image " + inQuotes(path) + " is not a file";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return "cannot read the diskette image " + inQuotes(path) + ": " + std::strerror(errno);
  std::fclose(file);
  return {};
}

TDiskGeometry diskGeometryFor(uint64_t size) {
  for (const TDiskGeometry& g : DiskGeometries)
    if (size == static_cast<uint64_t>(g.bytes())) return g;
  return DiskDefaultGeometry;
}

std::string disketteDescription(int drive, const std::string& path, const TDiskGeometry& g) {
  return driveName(drive) + " " + inQuotes(path) + ": " + std::to_string(g.Cylinders) +
         " cylinders, " + std::to_string(g.Heads) + (g.Heads == 1 ? " head, " : " heads, ") +
         std::to_string(g.SectorsPerTrack) + " sectors per track (from the size)";
}

TVMMagneticDisk::TVMMagneticDisk() {
  FName = "VMMagneticDisk";
}

TVMMagneticDisk::~TVMMagneticDisk() {
  std::string ignored;
  (void)closeStores(ignored);
}

void TVMMagneticDisk::setStartImage(int drive, std::string path,
                                    std::unique_ptr<TVMDiskWriteBack> store) {
  if (drive < 0 || drive >= DisketteDrives) return;
  if (drive == 1 && !path.empty()) FDriveCount = 2;
  FStartPath[drive] = std::move(path);
  FStartStore[drive] = std::move(store);
}

void TVMMagneticDisk::initDevice() {
  for (int d = 0; d < FDriveCount; ++d) {
    if (FStartPath[d].empty()) continue;
    auto diskette = std::make_unique<TVMDiskette>();
    diskette->Path = FStartPath[d];
    diskette->Key = diskImageKey(diskette->Path);
    if (readImage(*diskette))
      writeLog(LogProgress, disketteDescription(d, diskette->Path, diskette->Geometry));
    diskette->WriteBack = std::move(FStartStore[d]);
    if (diskette->WriteBack) watchStore(*diskette);
    {
      std::lock_guard<std::mutex> lock(FChangeLock);
      FShown[d] = {diskette->Path, diskette->Key};
      FInstalledKey[d] = diskette->Key;
    }
    FDrives[d].Media = std::move(diskette);
  }
  // The table the vector of interrupt 1Eh points at gets A:'s sectors per track. With no
  // vector table loaded (the vector is 0) there is no table to change.
  const uint32_t table =
      static_cast<uint32_t>(FVMMainBoard->readWord(DiskParameterVectorAddr + 2)) * 16 +
      FVMMainBoard->readWord(DiskParameterVectorAddr);
  if (table != 0 && table + DiskParameterSectorsPerTrack < static_cast<uint32_t>(GuestMemorySize))
    FVMMainBoard->writeByte(static_cast<int32_t>(table + DiskParameterSectorsPerTrack),
                            static_cast<uint8_t>(geometry(0).SectorsPerTrack));
}

void TVMMagneticDisk::getINTs(TArrINT& list) {
  list = {0x13};
}

const uint8_t* TVMMagneticDisk::image(int drive) const {
  const TVMDiskette* d = FDrives[drive].Media.get();
  return d != nullptr ? d->Image.data() : nullptr;
}

const TDiskGeometry& TVMMagneticDisk::geometry(int drive) const {
  const TVMDiskette* d = FDrives[drive].Media.get();
  return d != nullptr ? d->Geometry : DiskDefaultGeometry;
}

void TVMMagneticDisk::report(const std::string& text) {
  writeLog(LogReadFailed, text);
  showMessage(text);
}

void TVMMagneticDisk::watchStore(TVMDiskette& diskette) {
  diskette.WriteBack->setReport([this](const std::string& text) { report(text); });
}

std::unique_ptr<TVMDiskette> TVMMagneticDisk::load(const std::string& path, const std::string& key,
                                                   bool write, std::string& error) {
  error = disketteFileProblem(path);
  if (!error.empty()) return nullptr;
  auto diskette = std::make_unique<TVMDiskette>();
  diskette->Path = path;
  diskette->Key = key;
  if (write) {
    diskette->WriteBack = TVMDiskWriteBack::open(path, error);
    if (!diskette->WriteBack) return nullptr;
    watchStore(*diskette);
  }
  if (!readImage(*diskette)) {
    error = "cannot read the diskette image " + inQuotes(path) + ": " + std::strerror(errno);
    return nullptr;
  }
  return diskette;
}

bool TVMMagneticDisk::insert(int drive, const std::string& path, std::string& error) {
  if (drive < 0 || drive >= FDriveCount) {
    error = "there is no diskette drive " + driveName(drive);
    return false;
  }
  if (path.empty()) {
    error = "no diskette image named for drive " + driveName(drive);
    return false;
  }
  const std::string key = diskImageKey(path);
  auto inOtherDrive = [&]() -> int {
    for (int d = 0; d < FDriveCount; ++d)
      if (d != drive && FShown[d].Key == key) return d;
    return -1;
  };
  std::unique_ptr<TVMDiskette> prepared;
  bool stillIn = false;
  {
    std::lock_guard<std::mutex> lock(FChangeLock);
    if (const int other = inOtherDrive(); other >= 0) {
      error = "the diskette image " + inQuotes(path) + " is already in drive " + driveName(other);
      return false;
    }
    // A file whose diskette is in a drive still (this one, or one it is leaving) is taken
    // once that diskette is out: saved with --write, or kept with the guest's changes.
    for (const std::string& installed : FInstalledKey) stillIn = stillIn || installed == key;
    if (!stillIn && !FWriteAll) {
      if (auto kept = FShelf.find(key); kept != FShelf.end()) {
        prepared = std::move(kept->second);
        FShelf.erase(kept);
      }
    }
  }
  if (!stillIn && !prepared) {
    prepared = load(path, key, FWriteAll, error);
    if (!prepared) return false;
  }
  TChange replaced, refused;
  {
    std::lock_guard<std::mutex> lock(FChangeLock);
    if (const int other = inOtherDrive(); other >= 0) {  // another thread was quicker
      error = "the diskette image " + inQuotes(path) + " is already in drive " + driveName(other);
      refused.Key = key;
      refused.Prepared = std::move(prepared);
    } else {
      replaced = std::move(FChanges[drive]);
      FChanges[drive] = TChange{true, false, path, key, std::move(prepared)};
      FShown[drive] = {path, key};
      FChangesWaiting.store(true, std::memory_order_release);
    }
  }
  drop(refused);
  drop(replaced);
  return refused.Key.empty();
}

bool TVMMagneticDisk::eject(int drive, std::string& error) {
  if (drive < 0 || drive >= FDriveCount) {
    error = "there is no diskette drive " + driveName(drive);
    return false;
  }
  TChange replaced;
  {
    std::lock_guard<std::mutex> lock(FChangeLock);
    replaced = std::move(FChanges[drive]);
    FChanges[drive] = TChange{};
    FChanges[drive].Waiting = FChanges[drive].Eject = true;
    FShown[drive] = {};
    FChangesWaiting.store(true, std::memory_order_release);
  }
  drop(replaced);
  return true;
}

std::string TVMMagneticDisk::heldPath(int drive) const {
  if (drive < 0 || drive >= FDriveCount) return {};
  std::lock_guard<std::mutex> lock(FChangeLock);
  return FShown[drive].Path;
}

void TVMMagneticDisk::drop(TChange& change) {
  if (!change.Prepared) return;
  if (change.Prepared->WriteBack) {
    std::string ignored;  // never in a drive: the guest wrote nothing to it
    (void)change.Prepared->WriteBack->close(ignored);
    return;
  }
  std::lock_guard<std::mutex> lock(FChangeLock);
  FShelf[change.Key] = std::move(change.Prepared);
}

void TVMMagneticDisk::takeChanges(std::string* failures) {
  if (!FChangesWaiting.load(std::memory_order_acquire)) return;
  TChange changes[DisketteDrives];
  {
    std::lock_guard<std::mutex> lock(FChangeLock);
    for (int d = 0; d < DisketteDrives; ++d) {
      changes[d] = std::move(FChanges[d]);
      FChanges[d] = {};
    }
    FChangesWaiting.store(false, std::memory_order_relaxed);
  }
  for (int d = 0; d < DisketteDrives; ++d)
    if (changes[d].Waiting) takeOut(d, failures);
  for (int d = 0; d < DisketteDrives; ++d)
    if (changes[d].Waiting) putIn(d, changes[d]);
}

void TVMMagneticDisk::takeOut(int drive, std::string* failures) {
  FDrives[drive].Changed = true;
  std::unique_ptr<TVMDiskette> out = std::move(FDrives[drive].Media);
  if (!out) return;
  if (out->WriteBack) {
    std::string failure;
    if (!out->WriteBack->close(failure)) {
      if (failures == nullptr)
        report(failure);
      else
        *failures += (failures->empty() ? "" : "; ") + failure;
    }
    std::lock_guard<std::mutex> lock(FChangeLock);
    FInstalledKey[drive].clear();
    return;
  }
  std::lock_guard<std::mutex> lock(FChangeLock);
  FInstalledKey[drive].clear();
  FShelf[out->Key] = std::move(out);
}

void TVMMagneticDisk::putIn(int drive, TChange& change) {
  if (change.Eject) return;
  std::unique_ptr<TVMDiskette> in = std::move(change.Prepared);
  if (!in && !FWriteAll) {
    std::lock_guard<std::mutex> lock(FChangeLock);
    if (auto kept = FShelf.find(change.Key); kept != FShelf.end()) {
      in = std::move(kept->second);
      FShelf.erase(kept);
    }
  }
  if (!in) {
    std::string error;
    in = load(change.Path, change.Key, FWriteAll, error);
    if (!in) {
      report(error);
      std::lock_guard<std::mutex> lock(FChangeLock);
      if (!FChanges[drive].Waiting) FShown[drive] = {};
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(FChangeLock);
    FInstalledKey[drive] = in->Key;
  }
  FDrives[drive].Media = std::move(in);
}

bool TVMMagneticDisk::closeStores(std::string& failure) {
  const size_t before = failure.size();
  takeChanges(&failure);
  bool saved = failure.size() == before;
  for (TDrive& drive : FDrives) {
    std::string why;
    if (drive.Media && drive.Media->WriteBack && !drive.Media->WriteBack->close(why)) {
      failure += (failure.empty() ? "" : "; ") + why;
      saved = false;
    }
  }
  return saved;
}

TVMMagneticDisk::TDrive* TVMMagneticDisk::driveOf(uint8_t dl) {
  return dl < FDriveCount ? &FDrives[dl] : nullptr;
}

void TVMMagneticDisk::setStatus() {
  FVMMainBoard->writeByte(DiskStatusAddr, FVMCPU->FVMRegister.ah);
}

void TVMMagneticDisk::serveINT(uint8_t vector) {
  if (vector != 0x13) return;
  takeChanges();
  TVMRegister& r = FVMCPU->FVMRegister;
  if (r.dl >= 0x80 && FFixedDisk != nullptr && FFixedDisk->count() > 0) {
    FFixedDisk->serveINT(vector);
    return;
  }
  TDrive* drive = driveOf(r.dl);
  switch (r.ah) {
    case 0x00:  // reset
      if (drive != nullptr) {
        r.ah = DiskOk;
        FVMCPU->setCF(0);
      } else {
        r.ah = DiskResetFailed;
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
        r.ah = DiskBadCommand;
        FVMCPU->setCF(1);
        setStatus();
        FVMCPU->setPF(0);
        FVMCPU->setIF(0);
        break;
      }
      if (drive == nullptr) {  // a drive the machine does not have: all zero but the count
        r.ax = r.bx = r.cx = r.dx = r.di = r.es = 0;
      } else {  // the diskette's format; an empty drive's own, 1.44 MB
        const TDiskGeometry& g = drive->Media ? drive->Media->Geometry : DiskDefaultGeometry;
        r.ah = DiskOk;
        r.bl = g.DriveType;
        r.ch = static_cast<uint8_t>(g.Cylinders - 1);  // last cylinder
        r.cl = static_cast<uint8_t>(g.SectorsPerTrack);
        r.dh = static_cast<uint8_t>(g.Heads - 1);  // last head
        r.di = FVMMainBoard->readWord(DiskParameterVectorAddr);
        r.es = FVMMainBoard->readWord(DiskParameterVectorAddr + 2);
      }
      r.dl = static_cast<uint8_t>(FDriveCount);
      FVMCPU->setCF(0);
      setStatus();
      break;
    case 0x15:  // get disk type: the status byte receives 15h, then the type goes to AH
      FVMCPU->setCF(0);
      setStatus();
      r.ah = drive != nullptr ? 0x02 : 0x00;  // a diskette drive with change line, or none
      break;
    case 0x16:  // detect media change: once after each change, and always while empty
      if (drive == nullptr) {
        r.ah = DiskTimeout;
      } else if (!drive->Media || drive->Changed) {
        drive->Changed = !drive->Media;
        r.ah = DiskChanged;
      } else {
        r.ah = DiskOk;
      }
      FVMCPU->setCF(r.ah != DiskOk);
      setStatus();
      break;
    case 0x41:  // check extensions present: none for diskettes
      r.ah = DiskBadCommand;
      FVMCPU->setCF(1);
      setStatus();
      break;
    default:  // verify, format and the rest: no effect, AH and CF untouched
      break;
  }
}

// A PC BIOS refuses a diskette transfer whose buffer crosses a 64 KB page of the DMA
// controller (09h); DOS, which meets it, splits the transfer and tries again, and no program
// depends on getting it, so such a buffer is transferred whole here.
void TVMMagneticDisk::readWriteSectors(bool toImage) {
  TVMRegister& r = FVMCPU->FVMRegister;
  TDrive* drive = driveOf(r.dl);
  TVMDiskette* diskette = drive != nullptr ? drive->Media.get() : nullptr;
  if (diskette == nullptr) {
    r.ah = DiskTimeout;  // no such drive, or no diskette in it
    FVMCPU->setCF(1);
    setStatus();
    return;
  }
  const TDiskGeometry& g = diskette->Geometry;
  const bool valid = r.dh < g.Heads && r.cl <= g.SectorsPerTrack && r.ch < g.Cylinders;
  const uint32_t address = static_cast<uint32_t>(r.es) * 16 + r.bx;
  if (valid && transferSectors(*diskette, r.dh, r.ch, r.cl, address, r.al, toImage)) {
    r.ah = DiskOk;
    FVMCPU->setCF(0);
  } else {
    r.ah = DiskSectorNotFound;
    FVMCPU->setCF(1);
  }
  setStatus();
}

bool TVMMagneticDisk::transferSectors(TVMDiskette& diskette, uint8_t head, uint8_t cylinder,
                                      uint8_t sector, uint32_t address, uint8_t count,
                                      bool toImage) {
  // Sector 0 lies before the first sector of its track, and a long count may run past the
  // end of the image or of guest memory. Such a transfer is refused as a whole (the caller
  // reports sector not found) rather than clipped, so a guest never gets a partial buffer
  // that looks like a success.
  if (sector == 0) return false;
  const TDiskGeometry& g = diskette.Geometry;
  const int64_t offset =
      ((static_cast<int64_t>(cylinder) * g.Heads + head) * g.SectorsPerTrack + sector - 1) *
      DiskSectorBytes;
  const int64_t bytes = static_cast<int64_t>(count) * DiskSectorBytes;
  if (offset + bytes > g.bytes()) return false;
  if (static_cast<int64_t>(address) + bytes > GuestMemorySize) return false;
  if (bytes == 0) return true;
  uint8_t* image = diskette.Image.data() + offset;
  if (toImage) {
    std::memcpy(image, FVMMemory + address, static_cast<size_t>(bytes));
    if (diskette.WriteBack != nullptr)
      (void)diskette.WriteBack->noteWrite(static_cast<uint64_t>(offset), image,
                                          static_cast<size_t>(bytes));
  } else {
    std::memcpy(FVMMemory + address, image, static_cast<size_t>(bytes));
  }
  return true;
}

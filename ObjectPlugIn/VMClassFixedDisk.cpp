// The hard disks: the geometry from the partition table or from the size, the images read on
// demand with the guest's writes kept beside them, and INT 13h for DL 80h and up, by
// cylinder, head and sector and by disk address packet (the extensions, version 2.1).
#include "ObjectPlugIn/VMClassFixedDisk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "ObjectPlugIn/VMClassMagneticDisk.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"
#include "VMClassMainBoard.h"

namespace {
constexpr uint32_t SectorBytes = DiskSectorBytes;
constexpr int32_t PartitionTableAt = 446;
constexpr int PartitionEntries = 4;
constexpr uint32_t CylinderBeyondCHS = 1023;  // an entry's CHS field for an address past it
constexpr uint8_t ExtensionsVersion = 0x21;   // 2.1 (EDD 1.1)
constexpr uint16_t ExtensionsFixedDiskAccess = 0x0001;  // 42h-44h, 47h, 48h
constexpr uint16_t ParametersSize = 0x1A;               // the result of 48h, and with
constexpr uint16_t ParametersSizeWithTable = 0x1E;      // the device table pointer
constexpr uint16_t ParametersCHSValid = 0x0002;

std::string inQuotes(const std::string& path) {
  return "\"" + path + "\"";
}

uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A partition entry's three-byte address: head, sector with the cylinder's top two bits,
// the cylinder's low byte.
struct TCHS {
  uint32_t Cylinder, Head, Sector;
};
TCHS chsAt(const uint8_t* p) {
  return {p[2] | (p[1] & 0xC0u) << 2, p[0], p[1] & 0x3Fu};
}

bool partitionGeometry(const uint8_t* mbr, uint64_t sectors, TVMFixedDiskGeometry& g) {
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
  const uint8_t* table = mbr + PartitionTableAt;
  uint32_t heads = 0, perTrack = 0;
  bool any = false;
  for (int i = 0; i < PartitionEntries; ++i) {
    const uint8_t* e = table + 16 * i;
    if (e[0] != 0x00 && e[0] != 0x80) return false;  // boot code there, not a partition table
    if (e[4] == 0) continue;                         // an unused entry
    any = true;
    const TCHS end = chsAt(e + 5);
    heads = std::max(heads, end.Head + 1);
    perTrack = std::max(perTrack, end.Sector);
  }
  if (!any || perTrack == 0 || heads > FixedDiskMaxHeads) return false;
  auto agrees = [&](const uint8_t* field, uint64_t lba) {
    const TCHS a = chsAt(field);
    if (a.Cylinder == CylinderBeyondCHS) return true;  // only the LBA says where it is
    return a.Sector >= 1 && a.Sector <= perTrack && a.Head < heads &&
           (uint64_t{a.Cylinder} * heads + a.Head) * perTrack + a.Sector - 1 == lba;
  };
  for (int i = 0; i < PartitionEntries; ++i) {
    const uint8_t* e = table + 16 * i;
    if (e[4] == 0) continue;
    const uint64_t start = le32(e + 8), size = le32(e + 12);
    if (size == 0 || start + size > sectors) return false;
    if (!agrees(e + 1, start) || !agrees(e + 5, start + size - 1)) return false;
  }
  const uint64_t cylinders = sectors / (uint64_t{heads} * perTrack);
  if (cylinders == 0) return false;
  g.Cylinders = static_cast<uint32_t>(std::min<uint64_t>(cylinders, FixedDiskMaxCylinders));
  g.Heads = heads;
  g.SectorsPerTrack = perTrack;
  g.Source = TVMGeometrySource::PartitionTable;
  return true;
}

void sizeGeometry(uint64_t sectors, TVMFixedDiskGeometry& g) {
  uint32_t perTrack = FixedDiskMaxSectorsPerTrack, heads = 16;
  if (sectors < uint64_t{heads} * perTrack) {
    // Less than one cylinder: one track of it all, or of 63 sectors, on up to 16 heads.
    perTrack = static_cast<uint32_t>(std::clamp<uint64_t>(sectors, 1, perTrack));
    heads = static_cast<uint32_t>(std::clamp<uint64_t>(sectors / perTrack, 1, heads));
  }
  while (heads < FixedDiskMaxHeads &&
         sectors / (uint64_t{heads} * perTrack) > FixedDiskMaxCylinders)
    heads = heads == 128 ? FixedDiskMaxHeads : heads * 2;
  g.Cylinders = static_cast<uint32_t>(
      std::clamp<uint64_t>(sectors / (uint64_t{heads} * perTrack), 1, FixedDiskMaxCylinders));
  g.Heads = heads;
  g.SectorsPerTrack = perTrack;
  g.Source = TVMGeometrySource::Size;
}

bool seekTo(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}
}  // namespace

TVMFixedDiskGeometry fixedDiskGeometryFor(const uint8_t* first, uint64_t sectors) {
  TVMFixedDiskGeometry g;
  g.Sectors = sectors;
  if (first == nullptr || !partitionGeometry(first, sectors, g)) sizeGeometry(sectors, g);
  return g;
}

std::string fixedDiskSizeProblem(const std::string& path, uint64_t size) {
  if (size == 0) return "the hard disk image " + inQuotes(path) + " is empty";
  if (size % SectorBytes != 0)
    return "the hard disk image " + inQuotes(path) + " has " + std::to_string(size) +
           " bytes, which is not a whole number of 512-byte sectors";
  return {};
}

std::string fixedDiskDescription(int index, const std::string& path,
                                 const TVMFixedDiskGeometry& g) {
  return std::string(1, static_cast<char>('C' + index)) + ": " + inQuotes(path) + ", " +
         std::to_string(g.Sectors) + " sectors: " + std::to_string(g.Cylinders) + " cylinders, " +
         std::to_string(g.Heads) + " heads, " + std::to_string(g.SectorsPerTrack) +
         " sectors per track (" +
         (g.Source == TVMGeometrySource::PartitionTable ? "partition table" : "from the size") +
         ")";
}

bool fixedDiskInspect(const std::string& path, TVMFixedDiskGeometry& geometry, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    error = "cannot find the hard disk image " + inQuotes(path);
    return false;
  }
  if (ec || status.type() != fs::file_type::regular) {
    error = "the hard disk image " + inQuotes(path) + " is not a file";
    return false;
  }
  const uint64_t size = fs::file_size(path, ec);
  std::FILE* file = ec ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot read the hard disk image " + inQuotes(path) + ": " +
            (ec ? ec.message() : std::strerror(errno));
    return false;
  }
  uint8_t first[SectorBytes];
  const bool read = std::fread(first, 1, sizeof first, file) == sizeof first;
  std::fclose(file);
  error = fixedDiskSizeProblem(path, size);
  if (!error.empty()) return false;
  if (!read) {
    error = "cannot read the hard disk image " + inQuotes(path);
    return false;
  }
  geometry = fixedDiskGeometryFor(first, size / SectorBytes);
  return true;
}

TVMFixedDisk::TVMFixedDisk() {
  FName = "VMFixedDisk";
}

TVMFixedDisk::~TVMFixedDisk() {
  std::string ignored;
  (void)closeStores(ignored);
  for (auto& disk : FDisks) std::fclose(disk->File);
}

void TVMFixedDisk::addImage(std::string path, std::unique_ptr<TVMDiskWriteBack> store) {
  if (FGiven.size() < FixedDiskDrives) FGiven.emplace_back(std::move(path), std::move(store));
}

void TVMFixedDisk::report(const std::string& text) {
  writeLog(LogReadFailed, text);
  showMessage(text);
}

void TVMFixedDisk::initDevice() {
  for (auto& [path, store] : FGiven) {
    TVMFixedDiskGeometry geometry;
    std::string error;
    std::FILE* file = nullptr;
    if (fixedDiskInspect(path, geometry, error)) {
      file = std::fopen(path.c_str(), "rb");
      if (file == nullptr)
        error = "cannot read the hard disk image " + inQuotes(path) + ": " + std::strerror(errno);
    }
    if (file == nullptr) {
      report(error);
      FError += (FError.empty() ? "" : "; ") + error;
      continue;
    }
    auto disk = std::make_unique<TDisk>();
    disk->Path = path;
    disk->File = file;
    disk->Geometry = geometry;
    disk->WriteBack = std::move(store);
    if (disk->WriteBack)
      disk->WriteBack->setReport([this](const std::string& text) { report(text); });
    writeLog(LogProgress, fixedDiskDescription(count(), path, geometry));
    FDisks.push_back(std::move(disk));
  }
  FGiven.clear();
  FVMMainBoard->writeByte(FixedDiskCountAddr, static_cast<uint8_t>(count()));
  FVMMainBoard->writeByte(FixedDiskStatusAddr, DiskOk);
  writeParameterTables();
}

// Each table as the PC AT's fixed-disk parameter table: cylinders, heads, no write
// precompensation, the control byte's "more than 8 heads", the landing zone and the sectors
// per track; a table of a disk that is not there is all zero. Only a table in the firmware
// block is written: a vector table from elsewhere (or none) keeps its memory as it is.
void TVMFixedDisk::writeParameterTables() {
  for (int i = 0; i < FixedDiskDrives; ++i) {
    const int32_t vector = FixedDiskTableVectors[i] * 4;
    const uint32_t table =
        FVMMainBoard->readWord(vector + 2) * 16u + FVMMainBoard->readWord(vector);
    if (table - TVMMainBoard::FirmwareBlockStart >
        TVMMainBoard::FirmwareBlockBytes - FixedDiskTableBytes)
      continue;
    uint8_t bytes[FixedDiskTableBytes] = {};
    if (i < count()) {
      const TVMFixedDiskGeometry& g = FDisks[i]->Geometry;
      bytes[0] = static_cast<uint8_t>(g.Cylinders),
      bytes[1] = static_cast<uint8_t>(g.Cylinders >> 8);
      bytes[2] = static_cast<uint8_t>(g.Heads);
      bytes[5] = bytes[6] = 0xFF;  // write precompensation: none
      bytes[8] = g.Heads > 8 ? 0x08 : 0x00;
      bytes[12] = bytes[0], bytes[13] = bytes[1];  // landing zone: the last cylinder + 1
      bytes[14] = static_cast<uint8_t>(g.SectorsPerTrack);
    }
    for (uint32_t b = 0; b < FixedDiskTableBytes; ++b)
      FVMMainBoard->writeByte(static_cast<int32_t>(table + b), bytes[b]);
  }
}

TVMFixedDisk::TDisk* TVMFixedDisk::diskOf(uint8_t dl) const {
  const int index = dl - 0x80;
  return index >= 0 && index < count() ? FDisks[index].get() : nullptr;
}

bool TVMFixedDisk::readDisk(TDisk& disk, uint64_t lba, uint32_t count, uint8_t* out) {
  if (lba > disk.Geometry.Sectors || count > disk.Geometry.Sectors - lba) return false;
  if (count == 0) return true;
  if (!seekTo(disk.File, lba * SectorBytes) ||
      std::fread(out, SectorBytes, count, disk.File) != count) {
    if (!disk.ReadFailed) {
      const int why = errno;
      report("cannot read the hard disk image " + inQuotes(disk.Path) + ": " +
             (std::ferror(disk.File) ? std::strerror(why) : "the file is shorter than it was"));
      disk.ReadFailed = true;
    }
    std::clearerr(disk.File);
    return false;
  }
  if (!disk.Written.empty()) {
    for (uint32_t i = 0; i < count; ++i) {
      const auto it = disk.Written.find(lba + i);
      if (it != disk.Written.end())
        std::memcpy(out + size_t{i} * SectorBytes, it->second.data(), SectorBytes);
    }
  }
  return true;
}

void TVMFixedDisk::writeDisk(TDisk& disk, uint64_t lba, uint32_t count, const uint8_t* in) {
  for (uint32_t i = 0; i < count; ++i)
    std::memcpy(disk.Written[lba + i].data(), in + size_t{i} * SectorBytes, SectorBytes);
  if (disk.WriteBack != nullptr)
    (void)disk.WriteBack->noteWrite(lba * SectorBytes, in, size_t{count} * SectorBytes);
}

bool TVMFixedDisk::readSectors(int index, uint64_t lba, uint32_t count, uint8_t* out) {
  return index >= 0 && index < this->count() && readDisk(*FDisks[index], lba, count, out);
}

bool TVMFixedDisk::closeStores(std::string& failure) {
  bool saved = true;
  for (auto& disk : FDisks) {
    std::string why;
    if (disk->WriteBack && !disk->WriteBack->close(why)) {
      failure += (failure.empty() ? "" : "; ") + why;
      saved = false;
    }
  }
  return saved;
}

void TVMFixedDisk::serveINT(uint8_t vector) {
  if (vector != 0x13) return;
  TVMRegister& r = FVMCPU->FVMRegister;
  TDisk* disk = diskOf(r.dl);
  uint8_t status = DiskOk;
  switch (r.ah) {
    case 0x00:  // reset
    case 0x09:  // initialise drive parameters: the geometry is the image's, whatever the table
    case 0x0D:  // alternate reset
    case 0x10:  // test unit ready
    case 0x11:  // recalibrate
      status = disk != nullptr ? DiskOk : DiskTimeout;
      break;
    case 0x01:  // get status of the last operation: the status byte, which stays as it is
      r.ah = FVMMainBoard->readByte(FixedDiskStatusAddr);
      FVMCPU->setCF(r.ah != DiskOk);
      return;
    case 0x02:  // read sectors
    case 0x03:  // write sectors
    case 0x04:  // verify sectors
      status = transferCHS(disk, r.ah);
      break;
    case 0x08:  // get drive parameters: the last cylinder, sector and head, and the count
      if (disk == nullptr) {
        status = DiskInitFailed;
        r.cx = 0;
        r.dh = 0;
      } else {
        const TVMFixedDiskGeometry& g = disk->Geometry;
        const uint32_t last = g.Cylinders - 1;
        r.al = 0;
        r.ch = static_cast<uint8_t>(last);
        r.cl = static_cast<uint8_t>(g.SectorsPerTrack | (last >> 8) << 6);
        r.dh = static_cast<uint8_t>(g.Heads - 1);
      }
      r.dl = static_cast<uint8_t>(count());
      break;
    case 0x0C:  // seek to a cylinder
      if (disk == nullptr) {
        status = DiskTimeout;
      } else {
        const uint32_t cylinder = r.ch | (r.cl & 0xC0u) << 2;
        status = cylinder < disk->Geometry.Cylinders && r.dh < disk->Geometry.Heads
                     ? DiskOk
                     : DiskSectorNotFound;
      }
      break;
    case 0x14:  // controller internal diagnostic: the controller is there, drives or not
      status = DiskOk;
      break;
    case 0x15:  // get disk type: a hard disk, with CX:DX sectors by CHS; or none (AH = 0)
      if (disk == nullptr) {
        r.ah = 0x00;
      } else {
        const uint64_t sectors = disk->Geometry.chsSectors();
        r.ah = 0x03;
        r.cx = static_cast<uint16_t>(sectors >> 16);
        r.dx = static_cast<uint16_t>(sectors);
      }
      FVMCPU->setCF(0);
      FVMMainBoard->writeByte(FixedDiskStatusAddr, DiskOk);
      return;
    case 0x41:  // check extensions present: version 2.1, fixed-disk access (42h-44h, 47h, 48h)
      if (disk == nullptr || r.bx != 0x55AA) {
        status = DiskBadCommand;
        break;
      }
      r.bx = 0xAA55;
      r.cx = ExtensionsFixedDiskAccess;
      r.ah = ExtensionsVersion;
      FVMCPU->setCF(0);
      FVMMainBoard->writeByte(FixedDiskStatusAddr, DiskOk);
      return;
    case 0x42:  // extended read
    case 0x43:  // extended write (AL, verify or not, changes nothing here)
    case 0x44:  // extended verify
    case 0x47:  // extended seek
      status = transferPacket(disk, r.ah);
      break;
    case 0x48:  // extended get drive parameters
      status = driveParameters(disk);
      break;
    default:  // format, read and write long and the rest: not served
      status = DiskBadCommand;
      break;
  }
  r.ah = status;
  FVMCPU->setCF(status != DiskOk);
  FVMMainBoard->writeByte(FixedDiskStatusAddr, status);
}

// AL sectors from CH, CL (sector in bits 0-5, cylinder bits 8-9 in bits 6-7) and DH, to or
// from ES:BX. A request that does not lie wholly inside the disk is refused with nothing
// moved; one that fits moves all its sectors, across 64 KB pages of memory too (a hard disk
// does not use the DMA controller). AL comes back as the sectors moved.
bool TVMFixedDisk::moveSectors(TDisk& disk, uint8_t service, uint64_t lba, uint32_t count,
                               uint32_t address) {
  switch (service & 0x0F) {
    case 0x02: return readDisk(disk, lba, count, FVMMemory + address);
    case 0x03: writeDisk(disk, lba, count, FVMMemory + address); return true;
    default: {
      std::vector<uint8_t> scratch(size_t{count} * SectorBytes);
      return readDisk(disk, lba, count, scratch.data());
    }
  }
}

uint8_t TVMFixedDisk::transferCHS(TDisk* disk, uint8_t service) {
  TVMRegister& r = FVMCPU->FVMRegister;
  const uint32_t count = r.al;
  r.al = 0;
  if (disk == nullptr) return DiskTimeout;
  if (count == 0 || count > FixedDiskMaxCount) return DiskBadCommand;
  const TVMFixedDiskGeometry& g = disk->Geometry;
  const uint32_t cylinder = r.ch | (r.cl & 0xC0u) << 2, sector = r.cl & 0x3Fu, head = r.dh;
  if (sector == 0 || sector > g.SectorsPerTrack || head >= g.Heads || cylinder >= g.Cylinders)
    return DiskSectorNotFound;
  const uint64_t lba = (uint64_t{cylinder} * g.Heads + head) * g.SectorsPerTrack + sector - 1;
  if (lba + count > g.chsSectors()) return DiskSectorNotFound;
  const uint32_t address = r.es * 16u + r.bx;
  const uint32_t bytes = count * SectorBytes;
  if (service != 0x04 && address + bytes > static_cast<uint32_t>(GuestMemorySize))
    return DiskBoundary;
  if (!moveSectors(*disk, service, lba, count, address)) return DiskReadError;
  r.al = static_cast<uint8_t>(count);
  return DiskOk;
}

// The disk address packet at DS:SI: its size (16 at least), the block count (word 2), the
// buffer (segment:offset, dword 4) and the 64-bit LBA (qword 8). The blocks that lie inside
// the disk are moved, and the count comes back as the blocks moved: a request that runs
// past the end moves what is before it and fails with 04h. Seek (47h) only checks the LBA.
uint8_t TVMFixedDisk::transferPacket(TDisk* disk, uint8_t service) {
  const TVMRegister& r = FVMCPU->FVMRegister;
  const uint32_t packet = r.ds * 16u + r.si;
  if (packet + 16 > static_cast<uint32_t>(GuestMemorySize)) return DiskBadCommand;
  const uint8_t size = FVMMainBoard->readByte(static_cast<int32_t>(packet));
  const uint16_t count = FVMMainBoard->readWord(static_cast<int32_t>(packet + 2));
  const uint16_t offset = FVMMainBoard->readWord(static_cast<int32_t>(packet + 4));
  const uint16_t segment = FVMMainBoard->readWord(static_cast<int32_t>(packet + 6));
  uint64_t lba = 0;
  for (int b = 7; b >= 0; --b)
    lba = lba << 8 | FVMMainBoard->readByte(static_cast<int32_t>(packet + 8 + b));
  if (size < 16) return DiskBadCommand;
  if (disk == nullptr) return DiskTimeout;
  const uint64_t sectors = disk->Geometry.Sectors;
  if (service == 0x47) return lba < sectors ? DiskOk : DiskSectorNotFound;
  auto done = [&](uint16_t blocks) {
    FVMMainBoard->writeWord(static_cast<int32_t>(packet + 2), blocks);
  };
  done(0);
  // Segment and offset FFFFh:FFFFh ask for the 64-bit flat address of version 3.0.
  if (count > FixedDiskMaxPacketCount || (segment == 0xFFFF && offset == 0xFFFF))
    return DiskBadCommand;
  const auto blocks =
      static_cast<uint32_t>(std::min<uint64_t>(count, lba < sectors ? sectors - lba : 0));
  const uint32_t address = segment * 16u + offset;
  if (service != 0x44 && address + blocks * SectorBytes > static_cast<uint32_t>(GuestMemorySize))
    return DiskBoundary;
  if (blocks > 0 && !moveSectors(*disk, service, lba, blocks, address)) return DiskReadError;
  done(static_cast<uint16_t>(blocks));
  return blocks == count ? DiskOk : DiskSectorNotFound;
}

// The result buffer at DS:SI, whose first word the caller sets to its size: 1Ah bytes
// (flags, cylinders, heads, sectors per track, total sectors, bytes per sector), or 1Eh
// with the device parameter table pointer, which is FFFFh:FFFFh (none). The cylinders are
// the whole image's, so past 1024 of them the CHS information is marked not valid.
uint8_t TVMFixedDisk::driveParameters(TDisk* disk) {
  const TVMRegister& r = FVMCPU->FVMRegister;
  if (disk == nullptr) return DiskTimeout;
  const uint32_t buffer = r.ds * 16u + r.si;
  if (buffer + ParametersSizeWithTable > static_cast<uint32_t>(GuestMemorySize))
    return DiskBadCommand;
  const uint16_t room = FVMMainBoard->readWord(static_cast<int32_t>(buffer));
  if (room < ParametersSize) return DiskBadCommand;
  const uint16_t size = room >= ParametersSizeWithTable ? ParametersSizeWithTable : ParametersSize;
  const TVMFixedDiskGeometry& g = disk->Geometry;
  const uint64_t cylinders = g.Sectors / (uint64_t{g.Heads} * g.SectorsPerTrack);
  auto put = [&](uint32_t at, uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b)
      FVMMainBoard->writeByte(static_cast<int32_t>(buffer + at + b),
                              static_cast<uint8_t>(value >> (8 * b)));
  };
  put(0x00, size, 2);
  put(0x02, cylinders <= FixedDiskMaxCylinders ? ParametersCHSValid : 0, 2);
  put(0x04, std::min<uint64_t>(cylinders, UINT32_MAX), 4);
  put(0x08, g.Heads, 4);
  put(0x0C, g.SectorsPerTrack, 4);
  put(0x10, g.Sectors, 8);
  put(0x18, SectorBytes, 2);
  if (size == ParametersSizeWithTable) put(0x1A, 0xFFFFFFFF, 4);
  return DiskOk;
}

// TVMMagneticDisk: the diskette drives A: and B: (B: only on a machine given one), each empty
// or holding a diskette: a copy in host memory of its image file, whose size chooses the
// geometry (160 KB to 2.88 MB). Serves INT 13h for them and hands DL 80h and up to the
// fixed-disk device once there is a hard disk. Diskettes change while the machine runs: any
// thread asks, and the processor thread makes the change at its next INT 13h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VMClassDevice.h"

class TVMDiskWriteBack;
class TVMFixedDisk;

constexpr int32_t DiskSectorBytes = 512;
constexpr int32_t DiskStatusAddr = 0x441;
constexpr int32_t DiskParameterVectorAddr = 0x1E * 4;  // the diskette parameter table
constexpr int32_t DiskParameterSectorsPerTrack = 4;    // its byte of sectors per track
constexpr int DisketteDrives = 2;                      // the controller's: A: and B:

// The statuses INT 13h returns in AH (and keeps in the status bytes), as a PC BIOS numbers
// them.
enum TVMDiskStatus : uint8_t {
  DiskOk = 0x00,
  DiskBadCommand = 0x01,      // a function, drive or parameter the BIOS does not take
  DiskSectorNotFound = 0x04,  // an address outside the disk
  DiskChanged = 0x06,         // the diskette was changed (the change line)
  DiskInitFailed = 0x07,      // parameters of a hard disk that is not there
  DiskBoundary = 0x09,        // a buffer that runs past the end of memory
  DiskResetFailed = 0x0C,     // reset of a drive the machine does not have
  DiskReadError = 0x10,       // the image file could not be read
  DiskTimeout = 0x80,         // no such drive, or no diskette in it
};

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
// Why the file at `path` cannot be a diskette image (missing, not a file, unreadable),
// naming it; empty when it can.
std::string disketteFileProblem(const std::string& path);
// The file's canonical path, which names one image whatever path it is given by.
std::string diskImageKey(const std::string& path);
// The line the machine logs for a diskette in drive `drive` (0 is A:): its file and
// geometry, e.g. `A: "DOS.bin": 80 cylinders, 2 heads, 18 sectors per track (from the size)`.
std::string disketteDescription(int drive, const std::string& path, const TDiskGeometry& g);

// One diskette: where it came from, its image and, with --write, the store that saves what
// the guest writes into that file.
struct TVMDiskette {
  std::string Path;  // as given
  std::string Key;   // the file's canonical path: the same file under any name is one diskette
  TDiskGeometry Geometry = DiskDefaultGeometry;
  std::vector<uint8_t> Image;  // Geometry.bytes() long
  std::unique_ptr<TVMDiskWriteBack> WriteBack;
};

class TVMMagneticDisk : public TVMDevice {
 public:
  TVMMagneticDisk();
  ~TVMMagneticDisk() override;

  // Before the device is attached: the image drive `drive` (0 A:, 1 B:) holds at start,
  // which initDevice reads, and with --write its store. An empty path leaves the drive
  // empty; a file that is not there is a blank 1.44 MB diskette (the loader reports it).
  // Drive B: exists only when it is given an image here.
  void setStartImage(int drive, std::string path, std::unique_ptr<TVMDiskWriteBack> store = {});
  // With --write: every diskette inserted later is opened for writing and locked as well.
  void setWriteAll(bool write) { FWriteAll = write; }
  // The hard disks' device, which serves DL 80h and up once it has a disk; not owned.
  void setFixedDisk(TVMFixedDisk* disk) { FFixedDisk = disk; }

  // Reads the start images, logs a line for each (disketteDescription), and puts A:'s
  // sectors per track into the diskette parameter table.
  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;

  // Any thread: puts the diskette image `path` into drive `drive`, taking out the one it
  // holds; the processor thread makes the change at its next INT 13h, and that drive's
  // change line then tells the guest (16h). The file is read now, or with --write opened,
  // locked and read now; a diskette taken out without --write is kept, with the guest's
  // changes, and inserting the same file again brings it back. False, with `error` set and
  // nothing changed, for a drive the machine does not have, a file that cannot be read, an
  // image that is in the other drive, and with --write one that cannot be written.
  bool insert(int drive, const std::string& path, std::string& error);
  // Any thread: takes the diskette out of drive `drive`. With --write its last writes are
  // saved into its file as it leaves (a failure is reported as the store's are). False,
  // with `error` set, for a drive the machine does not have.
  bool eject(int drive, std::string& error);
  // Any thread: the path of the image drive `drive` holds, or will once the processor
  // takes it; empty for an empty drive or one the machine does not have.
  std::string heldPath(int drive) const;
  int driveCount() const { return FDriveCount; }

  // Once the guest writes no more: makes the changes still waiting, then the last save of
  // every diskette with --write. False, with `failure` naming each image not saved in
  // full, when one failed.
  bool closeStores(std::string& failure);

  // For inspection: the image of the diskette in drive `drive` (geometry().bytes() long),
  // null when the drive is empty, and its geometry (1.44 MB for an empty drive).
  const uint8_t* image(int drive = 0) const;
  const TDiskGeometry& geometry(int drive = 0) const;

 private:
  struct TDrive {
    std::unique_ptr<TVMDiskette> Media;  // null: empty
    bool Changed = false;                // the change line: the diskette went since 16h
  };
  // A change asked for and not yet made. Prepared is the diskette to put in; null for an
  // eject, and for a file that is still in a drive (its diskette must come out first).
  struct TChange {
    bool Waiting = false;
    bool Eject = false;
    std::string Path, Key;
    std::unique_ptr<TVMDiskette> Prepared;
  };
  struct TShown {
    std::string Path, Key;
  };

  // The drive DL names, or null when the machine has no such diskette drive.
  TDrive* driveOf(uint8_t dl);
  // The diskette at `path` with its geometry; with `write`, its store opened and locked
  // first. Null, with `error` set, when it cannot be used.
  std::unique_ptr<TVMDiskette> load(const std::string& path, const std::string& key, bool write,
                                    std::string& error);
  void watchStore(TVMDiskette& diskette);
  // Processor thread: makes the changes waiting, first taking out what leaves, then putting
  // in what comes. A diskette that could not be saved as it left is reported, or with
  // `failures` added to them.
  void takeChanges(std::string* failures = nullptr);
  void takeOut(int drive, std::string* failures);
  void putIn(int drive, TChange& change);
  // A waiting change that a later one replaced: its diskette goes back where it came from.
  void drop(TChange& change);
  void report(const std::string& text);

  // Copies count sectors between the image and guest memory at `address`. False when the
  // transfer was refused; nothing is copied then.
  bool transferSectors(TVMDiskette& diskette, uint8_t head, uint8_t cylinder, uint8_t sector,
                       uint32_t address, uint8_t count, bool toImage);
  // Services 02h and 03h.
  void readWriteSectors(bool toImage);
  void setStatus();

  TDrive FDrives[DisketteDrives];
  int FDriveCount = 1;
  bool FWriteAll = false;
  TVMFixedDisk* FFixedDisk = nullptr;
  std::string FStartPath[DisketteDrives];
  std::unique_ptr<TVMDiskWriteBack> FStartStore[DisketteDrives];

  // What other threads see and ask for, under FChangeLock.
  mutable std::mutex FChangeLock;
  TChange FChanges[DisketteDrives];
  std::atomic<bool> FChangesWaiting{false};
  TShown FShown[DisketteDrives];              // what each drive holds, or will
  std::string FInstalledKey[DisketteDrives];  // what each drive holds now
  // Diskettes taken out without --write, by key, with the guest's changes: they stay for
  // the machine's life (2.88 MB at most each).
  std::map<std::string, std::unique_ptr<TVMDiskette>> FShelf;
};

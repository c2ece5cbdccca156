// TVMDiskWriteBack: keeps a disk image file (a diskette or a hard disk) in step with the
// sectors the guest writes (vuvuve --write). The disk device hands it a copy of every written
// sector; a thread of its own writes them into the file in place every few seconds and syncs
// it, and the rest goes out when the store is released. The file stays locked meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What an image file holds, which decides the sizes the store takes: one of the standard
// diskette sizes, or any whole number of 512-byte sectors for a hard disk.
enum class TVMImageKind { Diskette, FixedDisk };

class TVMDiskWriteBack {
 public:
  using TReport = std::function<void(const std::string&)>;
  static constexpr std::chrono::milliseconds DefaultPeriod{2000};
  static constexpr uint32_t SectorBytes = 512;

  // Opens the image for writing and locks it against a second writer. With a zero period
  // nothing is written until flush() or release. Null, with a message in `error`, when the
  // file is missing, not a plain file, read-only, locked by another writer (or by another
  // store of this program) or not of a size `kind` takes, and on hosts without positioned
  // writes.
  static std::unique_ptr<TVMDiskWriteBack> open(const std::string& path, std::string& error,
                                                std::chrono::milliseconds period = DefaultPeriod,
                                                TVMImageKind kind = TVMImageKind::Diskette);
  // Closes the file as close() does when that has not been done, with nothing reported.
  ~TVMDiskWriteBack();
  TVMDiskWriteBack(const TVMDiskWriteBack&) = delete;
  TVMDiskWriteBack& operator=(const TVMDiskWriteBack&) = delete;

  // Keeps a copy of `bytes` bytes at image offset `offset` for the file (whole sectors; the
  // processor thread). A range outside the file is refused: false, nothing kept.
  bool noteWrite(uint64_t offset, const uint8_t* data, size_t bytes);
  // Writes every pending sector into the file and syncs it. On a failure the sectors stay
  // pending for the next try (all of this flush's, as a failed sync leaves it unknown which
  // reached the disk), the failure is reported once, and the result is false.
  bool flush();
  // The last save, once the guest writes no more: stops the periodic writes, writes what is
  // pending, syncs, unlocks and closes the file. False when something could not be saved,
  // with `failure` naming the image, the reason and how many sectors are not in it; that is
  // not reported through setReport, whose text promises another try. Later calls do nothing
  // and return true; later writes are refused.
  bool close(std::string& failure);
  // Where failures are reported (any thread); by default nowhere.
  void setReport(TReport report);

  uint64_t size() const { return FSize; }
  const std::string& path() const { return FPath; }

 private:
  TVMDiskWriteBack(std::string path, int fd, uint64_t size);
  void startFlusher(std::chrono::milliseconds period);

  std::string FPath;
  int FFd = -1;  // -1 once closed
  uint64_t FSize = 0;

  // Sector index to its latest contents, filled by the processor thread.
  std::mutex FLock;
  std::map<uint64_t, std::vector<uint8_t>> FPending;
  bool FStop = false;
  std::condition_variable FWake;
  TReport FReport;
  bool FFailing = false;     // reported; quiet until a flush succeeds again
  std::string FLastFailure;  // why the latest flush failed

  // One flush at a time, so an older copy of a sector never lands after a newer one.
  std::mutex FFlushLock;
  std::thread FFlusher;
};

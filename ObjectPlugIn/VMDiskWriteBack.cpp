// Writing the guest's disk changes back into the image file: open and lock, the
// pending sectors, positioned writes of contiguous runs followed by a sync, and the thread
// that does this every few seconds. A sector is 512 bytes at a 512-byte offset, so it never
// straddles a page of the file: a process killed during a write leaves each sector either
// as it was or as it was written.
#include "ObjectPlugIn/VMDiskWriteBack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ObjectPlugIn/VMClassFixedDisk.h"
#include "ObjectPlugIn/VMClassMagneticDisk.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// No store is ever handed out in this build: the constructor is private and this returns null, so
// the definitions below only have to satisfy the linker.
std::unique_ptr<TVMDiskWriteBack> TVMDiskWriteBack::open(const std::string&, std::string& error,
                                                         std::chrono::milliseconds, TVMImageKind) {
  error =
      "--write is not available in the Windows build; run without it (the guest's "
      "changes then stay in memory)";
  return nullptr;
}

TVMDiskWriteBack::~TVMDiskWriteBack() = default;

bool TVMDiskWriteBack::flush() {
  return false;
}

bool TVMDiskWriteBack::close(std::string&) {
  return true;
}

#else

namespace {
std::string quoted(const std::string& path) {
  return "\"" + path + "\"";
}

// The size must equal one geometry's byte count exactly; an image one byte longer matches none.
bool isDiskette(uint64_t size) {
  return std::any_of(
      std::begin(DiskGeometries), std::end(DiskGeometries),
      [&](const TDiskGeometry& g) { return static_cast<uint64_t>(g.bytes()) == size; });
}
}  // namespace

// The checks run from cheapest to most specific: access, file type, mode bits, lock, then size.
// Until the store is constructed this function owns the descriptor, so each failure after the open
// has to close it, which also drops the lock.
std::unique_ptr<TVMDiskWriteBack> TVMDiskWriteBack::open(const std::string& path,
                                                         std::string& error,
                                                         std::chrono::milliseconds period,
                                                         TVMImageKind kind) {
  const std::string name = quoted(path);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once because the access() call below may overwrite errno.
    const int why = errno;
    if (why == EISDIR)
      error = "the disk image " + name + " is not a file";
    else if ((why == EACCES || why == EPERM) && ::access(path.c_str(), R_OK) != 0)
      error = "cannot read the disk image " + name + ": " + std::strerror(why);
    else if (why == EACCES || why == EPERM || why == EROFS)
      error = "the disk image " + name + " is read-only; run without --write to use it with " +
              "the changes kept in memory only";
    else
      error = "cannot open the disk image " + name + " for writing: " + std::strerror(why);
    return nullptr;
  }
  // The message arrives already built, so a strerror(errno) in it is evaluated before ::close can
  // change errno.
  auto refuse = [&](std::string text) -> std::unique_ptr<TVMDiskWriteBack> {
    ::close(fd);
    error = std::move(text);
    return nullptr;
  };
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the checks hold for this very file
  // even if the path is renamed meanwhile.
  if (::fstat(fd, &st) != 0) return refuse("cannot read " + name + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("the disk image " + name + " is not a file");
  // Permissions do not stop root from opening the file; its mode still says read-only.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return refuse("the disk image " + name + " is read-only; run without --write to use it " +
                  "with the changes kept in memory only");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return refuse("the disk image " + name + " is in use by another vuvuve with --write; " +
                    "close that one or run without --write");
    return refuse("cannot lock the disk image " + name + ": " + std::strerror(errno));
  }
  // Read once, under the lock; it becomes the fixed bound for noteWrite, so the store does not
  // grow the image.
  const auto size = static_cast<uint64_t>(st.st_size);
  if (kind == TVMImageKind::FixedDisk) {
    std::string problem = fixedDiskSizeProblem(path, size);
    if (!problem.empty()) return refuse(std::move(problem));
  } else if (!isDiskette(size)) {
    return refuse("--write needs an image of a diskette's size (160 KB to 2.88 MB, such as " +
                  std::to_string(DiskImageBytes) + " bytes for 1.44 MB); " + name + " has " +
                  std::to_string(size) + " bytes");
  }
  std::unique_ptr<TVMDiskWriteBack> store(new TVMDiskWriteBack(path, fd, size));
  if (period.count() > 0) store->startFlusher(period);
  return store;
}

TVMDiskWriteBack::~TVMDiskWriteBack() {
  std::string failure;
  (void)close(failure);
}

// The order matters: stop and join the thread, flush what is left, count what failed, and only
// then give up the descriptor.
bool TVMDiskWriteBack::close(std::string& failure) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FFd < 0) return true;
    // Set under FLock so that the flusher cannot test FStop, miss the notification and sleep out
    // another period.
    FStop = true;
  }
  FWake.notify_all();
  // Joined with FLock released, as the flusher needs that lock to wake up and leave its loop.
  if (FFlusher.joinable()) FFlusher.join();
  const bool saved = flush();
  size_t lost = 0;
  std::string why;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // A failed flush has put its batch back, so this is the number of unsaved sectors; one written
    // twice counts once.
    lost = FPending.size();
    FPending.clear();
    why = FLastFailure;
  }
  // The file is closed whatever happened: a descriptor kept open saves nothing more.
  int fd = -1;
  {
    // FFlushLock comes before FLock, as in flush(), so the two cannot deadlock. Holding it also
    // waits out a flush that is still using FFd.
    std::lock_guard<std::mutex> flushing(FFlushLock);
    std::lock_guard<std::mutex> lock(FLock);
    std::swap(fd, FFd);
  }
  ::flock(fd, LOCK_UN);
  const int closeError = ::close(fd) == 0 ? 0 : errno;
  if (saved && (closeError == 0 || closeError == EINTR)) return true;
  if (saved) why = std::strerror(closeError);
  failure = "the guest's changes to the disk image " + quoted(FPath) +
            " could not be saved: " + why + "; " +
            (lost > 0 ? std::to_string(lost) + (lost == 1 ? " sector" : " sectors") +
                            " written by the guest are not in the image"
                      : "the image may not hold all of them");
  return false;
}

bool TVMDiskWriteBack::flush() {
  std::lock_guard<std::mutex> flushing(FFlushLock);
  std::map<uint64_t, std::vector<uint8_t> > batch;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Taking the whole map leaves FLock free during the slow disk work, so the guest can go on
    // adding sectors.
    batch.swap(FPending);
  }
  if (batch.empty()) return true;

  std::string failure;
  std::vector<uint8_t> run;
  // The map is sorted by sector, so neighbours are adjacent. Pending sectors 5, 6, 7 and 20 become
  // two writes: 1536 bytes at offset 2560 and 512 bytes at 10240.
  for (auto it = batch.begin(); it != batch.end() && failure.empty();) {
    // One positioned write per run of consecutive sectors.
    const uint64_t first = it->first;
    auto end = it;
    run.clear();
    for (uint64_t next = first; end != batch.end() && end->first == next; ++end, ++next)
      run.insert(run.end(), end->second.begin(), end->second.end());
    size_t done = 0;
    // pwrite may take only part of a run: after 1024 of 1536 bytes at 2560, the next call goes on
    // at 3584.
    while (done < run.size()) {
      const ssize_t n = ::pwrite(FFd, run.data() + done, run.size() - done,
                                 static_cast<off_t>(first * SectorBytes + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero counts as a failure too, or the loop could spin without progress.
      if (n <= 0) {
        failure = n < 0 ? std::strerror(errno) : "nothing was written";
        break;
      }
      done += static_cast<size_t>(n);
    }
    it = end;
  }
  if (failure.empty() && ::fdatasync(FFd) != 0) failure = std::strerror(errno);

  TReport report;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (failure.empty()) {
      FFailing = false;
      return true;
    }
    // What was written may not have reached the disk: the whole batch goes back, unless the
    // guest has written a newer copy of a sector meanwhile.
    for (auto& [sector, data] : batch) FPending.emplace(sector, std::move(data));
    FLastFailure = failure;
    // Copied under the lock, so setReport can replace FReport while the copy is being called.
    if (!FFailing) report = FReport;
    FFailing = true;
  }
  // Outside the lock: a report may wait for the user while the guest goes on writing.
  if (report)
    report("cannot save the guest's changes to the disk image " + quoted(FPath) + ": " + failure +
           "; they are kept and tried again");
  return false;
}

void TVMDiskWriteBack::startFlusher(std::chrono::milliseconds period) {
  FFlusher = std::thread([this, period] {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
      // Returns early only when FStop is set; a spurious wake-up goes back to waiting for the rest
      // of the period.
      FWake.wait_for(lock, period, [this] { return FStop; });
      if (FStop) break;
      // flush() takes FLock itself, and a std::mutex cannot be locked twice by one thread.
      lock.unlock();
      (void)flush();
      lock.lock();
    }
  });
}

#endif

TVMDiskWriteBack::TVMDiskWriteBack(std::string path, int fd, uint64_t size)
    : FPath(std::move(path)), FFd(fd), FSize(size) {}

bool TVMDiskWriteBack::noteWrite(uint64_t offset, const uint8_t* data, size_t bytes) {
  // Compares against the room left instead of adding, since offset + bytes could wrap. With a size
  // of 1474560, offset 1474048 accepts 512 bytes and refuses 1024.
  if (offset % SectorBytes != 0 || bytes % SectorBytes != 0 || offset > FSize ||
      bytes > FSize - offset)
    return false;
  std::lock_guard<std::mutex> lock(FLock);
  if (FFd < 0) return false;
  // Offset 1024 with 1024 bytes fills sectors 2 and 3. An entry still pending is overwritten, so
  // only the newest contents are written.
  for (size_t at = 0; at < bytes; at += SectorBytes)
    FPending[(offset + at) / SectorBytes].assign(data + at, data + at + SectorBytes);
  return true;
}

void TVMDiskWriteBack::setReport(TReport report) {
  std::lock_guard<std::mutex> lock(FLock);
  FReport = std::move(report);
}

// Assembly of the whole machine in its fixed order, the processor thread, and teardown:
// the thread is stopped and joined before any component is released.
#include "VMClassPCMachine.h"

#include <cctype>
#include <filesystem>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
#include "ObjectPlugIn/VMClassFixedDisk.h"
#include "ObjectPlugIn/VMClassInterruptController.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "ObjectPlugIn/VMClassMachineDetect.h"
#include "ObjectPlugIn/VMClassMagneticDisk.h"
#include "ObjectPlugIn/VMClassRealTimeClock.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassTimer.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "ObjectPlugIn/VMDiskWriteBack.h"
#include "VMClassBIOS.h"
#include "VMClassMainBoard.h"

TVMPCMachine::TVMPCMachine() : TVMPCMachine(TVMMachineFiles{}) {}

TVMPCMachine::TVMPCMachine(TVMMachineFiles files) {
  FVMCPU = std::make_unique<TVMCentreProcessorUnit>();
  FVMCPU->setModel(files.Cpu);
  // The model first, then the engine that runs the blocks decoded for it. A build without
  // the translator keeps the interpreter (its command line refuses --engine jit).
  FVMCPU->setEngine(files.Engine);
  FVMMainBoard = std::make_unique<TVMMainBoard>();
  FVMMainBoard->FTime.configure(files.Time);
  FVMMagneticDisk = std::make_unique<TVMMagneticDisk>();
  FVMFixedDisk = std::make_unique<TVMFixedDisk>();
  FVMVGACard = std::make_unique<TVMVGACard>();
  FVMKeyBoard = std::make_unique<TVMKeyBoard>();
  FVMScreen = std::make_unique<TVMScreen>();
  FVMRealTimeClock = std::make_unique<TVMRealTimeClock>();
  FVMMachineDetective = std::make_unique<TVMMachineDetective>();
  FVMKeyBoardInterface = std::make_unique<TVMKeyBoardInterface>();
  FVMInterruptController = std::make_unique<TVMInterruptController>();
  FVMTimer = std::make_unique<TVMProgrammableTimer>();

  setUpDisks(files);
  // The images go in first, so what the devices write into guest memory while they are
  // attached replaces what the images put at the same addresses. The status is not looked
  // at: a missing file has been reported and the machine is built all the same.
  (void)FVMMainBoard->loadBIOS();
  // Registers are reset after loading and before any device is attached; from here on
  // the board also knows the processor, which devices take from it in addDevice.
  FVMCPU->attachMainBoard(FVMMainBoard.get());
  FVMCPU->FVMRegister.dl = FBootDrive;  // as INT 19h starts the boot sector
  // The card's start-up already tells the screen its cell size.
  FVMVGACard->setScreen(FVMScreen.get());
  FVMKeyBoard->setKeyBoardInterface(FVMKeyBoardInterface.get());
  // The interrupt controller first: the timer raises IRQ0 through it from the start.
  FVMInterruptController->setTimer(FVMTimer.get());
  FVMInterruptController->setKeyBoard(FVMKeyBoard.get());
  FVMKeyBoard->setInterruptController(FVMInterruptController.get());
  FVMTimer->setInterruptController(FVMInterruptController.get());
  FVMMainBoard->addDevice(FVMInterruptController.get());
  FVMMainBoard->addDevice(FVMTimer.get());
  FVMMainBoard->addDevice(FVMVGACard.get());
  FVMMainBoard->addDevice(FVMFixedDisk.get());
  FVMMainBoard->addDevice(FVMMagneticDisk.get());
  FVMMainBoard->addDevice(FVMKeyBoard.get());
  FVMMainBoard->addDevice(FVMRealTimeClock.get());
  FVMMachineDetective->setDisketteDrives(FVMMagneticDisk->driveCount());
  FVMMainBoard->addDevice(FVMMachineDetective.get());
  if (!FVMFixedDisk->error().empty())
    FDiskError += (FDiskError.empty() ? "" : "; ") + FVMFixedDisk->error();
}

TVMPCMachine::~TVMPCMachine() {
  stopProcessor();
  // The guest writes no more: what is still pending goes to the image files, while the
  // disks that report a failure are still there.
  std::string ignored;
  (void)FVMMagneticDisk->closeStores(ignored);
  (void)FVMFixedDisk->closeStores(ignored);
  FVMCPU->FInterrupts = nullptr;
  FVMTimer.reset();
  FVMInterruptController.reset();
  FVMMachineDetective.reset();
  FVMRealTimeClock.reset();
  FVMScreen.reset();
  FVMKeyBoard.reset();
  FVMKeyBoardInterface.reset();
  FVMVGACard.reset();
  FVMMagneticDisk.reset();
  FVMFixedDisk.reset();
  FVMMainBoard.reset();
  FVMCPU.reset();
}

void TVMPCMachine::paintScreen() {
  FVMScreen->refresh();
}

void TVMPCMachine::runCPU() {
  FVMCPU->deCodeBlock()->runDeCode();
  FVMMainBoard->FTime.processorEnded();  // a script waiting for a cycle point goes on
}

void TVMPCMachine::startProcessorThread() {
  std::lock_guard<std::mutex> lock(FThreadLock);
  if (FProcessorThread.joinable()) return;
  FProcessorThread = std::thread([this] { runCPU(); });
}

void TVMPCMachine::stopProcessor() {
  std::lock_guard<std::mutex> lock(FThreadLock);
  FVMCPU->deCodeBlock()->stopDeCode();
  // The loop looks for the stop request between instructions (a decoded block runs at
  // most a few more first), and a waiting read-key service or HLT is woken by it.
  if (FProcessorThread.joinable()) FProcessorThread.join();
}

bool TVMPCMachine::saveDisk(std::string& failure) {
  stopProcessor();
  const bool diskettes = FVMMagneticDisk->closeStores(failure);
  return FVMFixedDisk->closeStores(failure) && diskettes;
}

bool TVMPCMachine::processorHalted() const {
  return FVMCPU->isHalted();
}

// ---- the drives ----

namespace {
bool bootsFromC(char boot) {
  return std::tolower(static_cast<unsigned char>(boot)) == 'c';
}

// The images by drive: A:, B:, C:, D:, with their stores.
struct TImageSlot {
  char Letter;
  std::string* Path;
  std::unique_ptr<TVMDiskWriteBack>* Store;
  bool HardDisk;
};
std::array<TImageSlot, 4> imageSlots(TVMMachineFiles& files) {
  return {{{'A', &files.DiskImage, &files.WriteBack, false},
           {'B', &files.FloppyB, &files.WriteBackB, false},
           {'C', &files.HardDisks[0], &files.HardDiskWriteBack[0], true},
           {'D', &files.HardDisks[1], &files.HardDiskWriteBack[1], true}}};
}

bool writes(const TVMMachineFiles& files) {
  return files.Write || files.WriteBack || files.WriteBackB || files.HardDiskWriteBack[0] ||
         files.HardDiskWriteBack[1];
}

// With --write, a store for every image that has none yet. An image whose store cannot be
// opened is left out of its drive (it is never changed without its lock); false, with
// `error` naming each, when one could not.
bool openStores(TVMMachineFiles& files, std::string& error) {
  for (TImageSlot& slot : imageSlots(files)) {
    if (slot.Path->empty() || *slot.Store) continue;
    std::string why;
    *slot.Store =
        TVMDiskWriteBack::open(*slot.Path, why, TVMDiskWriteBack::DefaultPeriod,
                               slot.HardDisk ? TVMImageKind::FixedDisk : TVMImageKind::Diskette);
    if (!*slot.Store) {
      error += (error.empty() ? "" : "; ") + why;
      slot.Path->clear();
    }
  }
  return error.empty();
}
}  // namespace

bool TVMPCMachine::prepareDisks(TVMMachineFiles& files, std::string& error,
                                std::vector<std::string>* lines) {
  const char boot = static_cast<char>(std::tolower(static_cast<unsigned char>(files.Boot)));
  if (boot != 'a' && boot != 'c') {
    error = std::string("the boot drive is a or c, not ") + files.Boot;
    return false;
  }
  if (boot == 'a' && files.DiskImage.empty()) {
    error = "drive A: boots, but no diskette image is given for it";
    return false;
  }
  if (boot == 'c' && files.HardDisks[0].empty()) {
    error = "drive C: boots, but no hard disk image is given";
    return false;
  }
  if (files.HardDisks[0].empty() && !files.HardDisks[1].empty()) {
    error = "a second hard disk (D:) needs a first (C:)";
    return false;
  }
  std::vector<std::string> described;
  std::vector<std::pair<std::string, char>> seen;
  for (const TImageSlot& slot : imageSlots(files)) {
    const std::string& path = *slot.Path;
    if (path.empty()) continue;
    const std::string key = diskImageKey(path);
    for (const auto& [other, letter] : seen) {
      if (other == key) {
        error =
            "the image \"" + path + "\" is given for both " + letter + ": and " + slot.Letter + ":";
        return false;
      }
    }
    seen.emplace_back(key, slot.Letter);
    if (slot.HardDisk) {
      TVMFixedDiskGeometry geometry;
      if (!fixedDiskInspect(path, geometry, error)) return false;
      described.push_back(fixedDiskDescription(slot.Letter - 'C', path, geometry));
    } else {
      error = disketteFileProblem(path);
      if (!error.empty()) return false;
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      described.push_back(
          disketteDescription(slot.Letter - 'A', path, diskGeometryFor(ec ? 0 : size)));
    }
  }
  if (files.Write && !openStores(files, error)) return false;
  if (lines != nullptr) lines->insert(lines->end(), described.begin(), described.end());
  return true;
}

void TVMPCMachine::setUpDisks(TVMMachineFiles& files) {
  const bool write = writes(files);
  if (write) {
    files.Write = true;
    std::string error;
    if (!openStores(files, error)) {
      FDiskError = error;
      FVMMagneticDisk->writeLog(LogReadFailed, error);
      FVMMagneticDisk->showMessage(error);
    }
  }
  FVMMagneticDisk->setStartImage(0, files.DiskImage, std::move(files.WriteBack));
  FVMMagneticDisk->setStartImage(1, files.FloppyB, std::move(files.WriteBackB));
  FVMMagneticDisk->setWriteAll(write);
  FVMMagneticDisk->setFixedDisk(FVMFixedDisk.get());
  for (int i = 0; i < FixedDiskDrives; ++i)
    if (!files.HardDisks[i].empty())
      FVMFixedDisk->addImage(files.HardDisks[i], std::move(files.HardDiskWriteBack[i]));
  // The loader puts the boot drive's first sector at 0000:7C00; INT 19h reads it again.
  const bool fromC = bootsFromC(files.Boot);
  FBootDrive = fromC ? 0x80 : 0x00;
  FVMMainBoard->FVMBIOS->setFiles(fromC ? files.HardDisks[0] : files.DiskImage, files.BIOSDir);
  FVMMainBoard->FVMBIOS->setBootDrive(FBootDrive);
}

bool TVMPCMachine::insertDiskette(char drive, const std::string& path, std::string& error) {
  return FVMMagneticDisk->insert(std::tolower(static_cast<unsigned char>(drive)) - 'a', path,
                                 error);
}

bool TVMPCMachine::ejectDiskette(char drive, std::string& error) {
  return FVMMagneticDisk->eject(std::tolower(static_cast<unsigned char>(drive)) - 'a', error);
}

std::vector<TVMDriveContents> TVMPCMachine::drives() const {
  std::vector<TVMDriveContents> all;
  for (int d = 0; d < FVMMagneticDisk->driveCount(); ++d)
    all.push_back({static_cast<char>('A' + d), FVMMagneticDisk->heldPath(d)});
  for (int d = 0; d < FVMFixedDisk->count(); ++d)
    all.push_back({static_cast<char>('C' + d), FVMFixedDisk->path(d)});
  return all;
}

std::string TVMPCMachine::drivesText() const {
  std::string text;
  for (const TVMDriveContents& drive : drives()) {
    if (!text.empty()) text += "  ";
    text += std::string(1, drive.Letter) + ": " +
            (drive.Path.empty() ? "-" : std::filesystem::path(drive.Path).filename().string());
  }
  return text;
}

// Assembly of the whole machine in its fixed order, the processor thread, and teardown:
// the thread is stopped and joined before any component is released.
#include "VMClassPCMachine.h"

#include "CPU/VMClassCentreProcessorUnit.h"
#include "CPU/VMClassDeCodeBlock.h"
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

TVMPCMachine::TVMPCMachine(TVMMachineFiles files) : FDiskWriteBack(std::move(files.WriteBack)) {
  FVMCPU = std::make_unique<TVMCentreProcessorUnit>();
  FVMCPU->setModel(files.Cpu);
  FVMMainBoard = std::make_unique<TVMMainBoard>();
  FVMMainBoard->FTime.configure(files.Time);
  FVMMagneticDisk = std::make_unique<TVMMagneticDisk>();
  FVMVGACard = std::make_unique<TVMVGACard>();
  FVMKeyBoard = std::make_unique<TVMKeyBoard>();
  FVMScreen = std::make_unique<TVMScreen>();
  FVMRealTimeClock = std::make_unique<TVMRealTimeClock>();
  FVMMachineDetective = std::make_unique<TVMMachineDetective>();
  FVMKeyBoardInterface = std::make_unique<TVMKeyBoardInterface>();
  FVMInterruptController = std::make_unique<TVMInterruptController>();
  FVMTimer = std::make_unique<TVMProgrammableTimer>();

  // The loader and the disk read the same image; with --write the disk's writes also go to
  // the store, which reports a failure to save them as the disk's own.
  FVMMainBoard->FVMBIOS->setFiles(files.DiskImage, files.BIOSDir);
  FVMMagneticDisk->setImageFile(files.DiskImage);
  if (FDiskWriteBack) {
    TVMMagneticDisk* disk = FVMMagneticDisk.get();
    FDiskWriteBack->setReport([disk](const std::string& text) {
      disk->writeLog(LogReadFailed, text);
      disk->showMessage(text);
    });
    disk->setWriteBack(FDiskWriteBack.get());
  }
  // The images go in first, so what the devices write into guest memory while they are
  // attached replaces what the images put at the same addresses. The status is not looked
  // at: a missing file has been reported and the machine is built all the same.
  (void)FVMMainBoard->loadBIOS();
  // Registers are reset after loading and before any device is attached; from here on
  // the board also knows the processor, which devices take from it in addDevice.
  FVMCPU->attachMainBoard(FVMMainBoard.get());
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
  FVMMainBoard->addDevice(FVMMagneticDisk.get());
  FVMMainBoard->addDevice(FVMKeyBoard.get());
  FVMMainBoard->addDevice(FVMRealTimeClock.get());
  FVMMainBoard->addDevice(FVMMachineDetective.get());
}

TVMPCMachine::~TVMPCMachine() {
  stopProcessor();
  // The guest writes no more: what is still pending goes to the image file, while the disk
  // that reports a failure is still there.
  FDiskWriteBack.reset();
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
  return !FDiskWriteBack || FDiskWriteBack->close(failure);
}

bool TVMPCMachine::processorHalted() const {
  return FVMCPU->isHalted();
}

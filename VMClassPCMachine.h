// TVMPCMachine: the whole emulated PC as one object. It builds and wires every component in
// a fixed order, owns the processor thread, and tears everything down after that thread ends.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CPU/VMClassCentreProcessorUnit.h"

class TVMMainBoard;
class TVMMagneticDisk;
class TVMVGACard;
class TVMKeyBoard;
class TVMScreen;
class TVMRealTimeClock;
class TVMMachineDetective;
class TVMKeyBoardInterface;
class TVMDiskWriteBack;
class TVMInterruptController;
class TVMProgrammableTimer;

// The files a machine boots from: the diskette image, whose first sector is also the boot
// sector, and the folder of the two BIOS images; with --write, the store that saves the
// guest's diskette writes into the image file.
struct TVMMachineFiles {
  std::string DiskImage = "DOS.bin";
  std::string BIOSDir = "BIOSData";
  std::unique_ptr<TVMDiskWriteBack> WriteBack;
  // The processor model (--cpu): the 8086 unless the run asks for the 80186.
  TVMCpuModel Cpu = TVMCpuModel::I8086;
  // How the machine keeps time (--speed, --deterministic, --start-time).
  TVMTimeSettings Time;
};

class TVMPCMachine {
 public:
  // Builds the machine; runs on the UI thread before the processor thread starts. Missing
  // or short image files are reported by the components and the build goes on. Without
  // files: DOS.bin and BIOSData in the current directory, and no write-back.
  TVMPCMachine();
  explicit TVMPCMachine(TVMMachineFiles files);
  // Stops and joins the processor thread, then releases the components in a fixed order.
  ~TVMPCMachine();
  TVMPCMachine(const TVMPCMachine&) = delete;
  TVMPCMachine& operator=(const TVMPCMachine&) = delete;

  // Redraws the guest screen (paint messages and the 50 ms timer; UI thread).
  void paintScreen();
  // Runs the decode loop; returns once the decoder is stopped or the processor halted.
  void runCPU();

  // Runs runCPU on a thread the machine owns. Does nothing while that thread exists.
  void startProcessorThread();
  // Asks the decoder to stop and joins the processor thread. Safe to call repeatedly and
  // when the thread was never started.
  void stopProcessor();

  // With --write: stops the processor thread and makes the last save of the guest's disk
  // writes into the image. False, with `failure` saying what is not in the image and why,
  // when that failed. The first call does the save; later ones, and a machine without
  // --write, return true.
  bool saveDisk(std::string& failure);

  // True once the processor met an unhandled case and executes no further instruction.
  bool processorHalted() const;

  TVMKeyBoardInterface* keyBoardInterface() const { return FVMKeyBoardInterface.get(); }
  TVMKeyBoard* keyBoard() const { return FVMKeyBoard.get(); }
  TVMVGACard* vgaCard() const { return FVMVGACard.get(); }
  TVMScreen* screen() const { return FVMScreen.get(); }
  TVMCentreProcessorUnit* cpu() const { return FVMCPU.get(); }
  TVMMainBoard* mainBoard() const { return FVMMainBoard.get(); }
  TVMMagneticDisk* magneticDisk() const { return FVMMagneticDisk.get(); }
  TVMRealTimeClock* realTimeClock() const { return FVMRealTimeClock.get(); }
  TVMMachineDetective* machineDetective() const { return FVMMachineDetective.get(); }
  TVMInterruptController* interruptController() const { return FVMInterruptController.get(); }
  TVMProgrammableTimer* timer() const { return FVMTimer.get(); }

 private:
  std::unique_ptr<TVMCentreProcessorUnit> FVMCPU;
  std::unique_ptr<TVMMainBoard> FVMMainBoard;
  std::unique_ptr<TVMMagneticDisk> FVMMagneticDisk;
  std::unique_ptr<TVMVGACard> FVMVGACard;
  std::unique_ptr<TVMKeyBoard> FVMKeyBoard;
  std::unique_ptr<TVMScreen> FVMScreen;
  std::unique_ptr<TVMRealTimeClock> FVMRealTimeClock;
  std::unique_ptr<TVMMachineDetective> FVMMachineDetective;
  std::unique_ptr<TVMKeyBoardInterface> FVMKeyBoardInterface;
  std::unique_ptr<TVMInterruptController> FVMInterruptController;
  std::unique_ptr<TVMProgrammableTimer> FVMTimer;
  std::unique_ptr<TVMDiskWriteBack> FDiskWriteBack;

  // The processor thread; start and stop are serialised so that two callers never join it
  // at once.
  std::mutex FThreadLock;
  std::thread FProcessorThread;
};

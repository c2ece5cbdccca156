// TVMPCMachine: the whole emulated PC as one object. It builds and wires every component in
// a fixed order, owns the processor thread, and tears everything down after that thread ends.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPU/VMClassCentreProcessorUnit.h"

class TVMMainBoard;
class TVMMagneticDisk;
class TVMFixedDisk;
class TVMVGACard;
class TVMKeyBoard;
class TVMScreen;
class TVMRealTimeClock;
class TVMMachineDetective;
class TVMKeyBoardInterface;
class TVMDiskWriteBack;
class TVMInterruptController;
class TVMProgrammableTimer;

// The engine of a machine's processor unless the run says otherwise (--engine): the
// translator where this build has one (x86-64 hosts but Windows, with xbyak), else the
// interpreter.
#if defined(VUVUVE_TRANSLATOR)
inline constexpr TVMEngine VMDefaultEngine = TVMEngine::Translator;
#else
inline constexpr TVMEngine VMDefaultEngine = TVMEngine::Interpreter;
#endif

// The files a machine boots from and the drives it has: the diskette images of A: and B:,
// the hard-disk images of 80h (C:) and 81h (D:), the drive that boots, and the folder of
// the two BIOS images. With --write (Write) every image saves the guest's writes into its
// file, through a store per image that TVMPCMachine::prepareDisks opens and locks (or the
// machine when it is built, for the caller that did not; A:'s may also come from the caller
// in WriteBack, which alone says --write as well).
struct TVMMachineFiles {
  // A:'s diskette at start; empty for an empty drive A:. A missing file is a blank diskette.
  std::string DiskImage = "DOS.bin";
  // B:'s diskette at start; the machine has a drive B: only when this names one.
  std::string FloppyB;
  // The hard disks 80h (C:) and 81h (D:); empty for none. 81h needs 80h.
  std::array<std::string, 2> HardDisks;
  // The boot drive: 'a' (A:'s first sector, DL = 00h) or 'c' (C:'s, DL = 80h). INT 19h and
  // Ctrl+Alt+Del boot it again.
  char Boot = 'a';
  std::string BIOSDir = "BIOSData";
  // --write: every image, and every diskette inserted later, saves the guest's writes.
  bool Write = false;
  // With Write, the stores of A:, B:, C: and D:.
  std::unique_ptr<TVMDiskWriteBack> WriteBack;
  std::unique_ptr<TVMDiskWriteBack> WriteBackB;
  std::array<std::unique_ptr<TVMDiskWriteBack>, 2> HardDiskWriteBack;
  // The processor model (--cpu): the 8086 unless the run asks for the 80186.
  TVMCpuModel Cpu = TVMCpuModel::I8086;
  // What runs the processor's decoded blocks (--engine): the translator to host code where
  // this build has one, else the interpreter.
  TVMEngine Engine = VMDefaultEngine;
  // How the machine keeps time (--speed, --deterministic, --start-time).
  TVMTimeSettings Time;
};

// What one drive holds: its letter and the image's path (empty for an empty drive).
struct TVMDriveContents {
  char Letter;
  std::string Path;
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
  // writes into every image. False, with `failure` saying what is not in which image and
  // why, when that failed. The first call does the save; later ones, and a machine without
  // --write, return true.
  bool saveDisk(std::string& failure);

  // ---- the drives ----
  // Before the machine is built, so that an image it cannot use is named at start and the
  // program ends with status 1: checks the boot drive ('a' needs A:'s image, 'c' C:'s),
  // that 81h comes with 80h, that no file is given for two drives, that each diskette image
  // is a readable file and each hard-disk image a readable file of whole 512-byte sectors;
  // with Write, opens and locks every image that has no store yet (a read-only one is
  // refused). False, with `error` naming the image and what is wrong. `lines`, when given,
  // gets the line the machine logs for each image: its drive, file, geometry and where the
  // geometry came from ("partition table" / "from the size").
  static bool prepareDisks(TVMMachineFiles& files, std::string& error,
                           std::vector<std::string>* lines = nullptr);
  // What the machine could not attach when it was built from files that prepareDisks did
  // not see first (each image left out with a message); empty when it attached all.
  const std::string& diskError() const { return FDiskError; }

  // Any thread: puts the diskette image `path` into drive `drive` ('a' or 'b', either case),
  // taking out the diskette there; the processor makes the change at its next INT 13h, and
  // the drive's change line reports it to the guest once (INT 13h AH=16h). Without --write
  // a diskette taken out keeps the guest's changes in memory, and inserting its file again
  // brings them back; with --write its changes are saved into its file as it leaves, and
  // inserting it again reads the file. False, with `error` set and nothing changed, for a
  // drive the machine does not have, a file that cannot be read, an image that is in the
  // other drive, and with --write an image that cannot be written.
  bool insertDiskette(char drive, const std::string& path, std::string& error);
  // Any thread: takes the diskette out of drive `drive` ('a' or 'b'). False, with `error`
  // set, for a drive the machine does not have.
  bool ejectDiskette(char drive, std::string& error);
  // Any thread: every drive the machine has, in order (A:, B: when there is one, C: and D:
  // for the hard disks), with the image it holds or is about to.
  std::vector<TVMDriveContents> drives() const;
  // The same for a title bar: "A: name.img  B: -  C: hd.img" (file names; "-" for an
  // empty drive).
  std::string drivesText() const;

  // True once the processor met an unhandled case and executes no further instruction.
  bool processorHalted() const;

  TVMKeyBoardInterface* keyBoardInterface() const { return FVMKeyBoardInterface.get(); }
  TVMKeyBoard* keyBoard() const { return FVMKeyBoard.get(); }
  TVMVGACard* vgaCard() const { return FVMVGACard.get(); }
  TVMScreen* screen() const { return FVMScreen.get(); }
  TVMCentreProcessorUnit* cpu() const { return FVMCPU.get(); }
  TVMMainBoard* mainBoard() const { return FVMMainBoard.get(); }
  TVMMagneticDisk* magneticDisk() const { return FVMMagneticDisk.get(); }
  TVMFixedDisk* fixedDisk() const { return FVMFixedDisk.get(); }
  TVMRealTimeClock* realTimeClock() const { return FVMRealTimeClock.get(); }
  TVMMachineDetective* machineDetective() const { return FVMMachineDetective.get(); }
  TVMInterruptController* interruptController() const { return FVMInterruptController.get(); }
  TVMProgrammableTimer* timer() const { return FVMTimer.get(); }

 private:
  // The disks in the build: the images and stores into the drives, the boot drive into
  // the loader. Before the images are loaded.
  void setUpDisks(TVMMachineFiles& files);

  std::unique_ptr<TVMCentreProcessorUnit> FVMCPU;
  std::unique_ptr<TVMMainBoard> FVMMainBoard;
  std::unique_ptr<TVMMagneticDisk> FVMMagneticDisk;
  std::unique_ptr<TVMFixedDisk> FVMFixedDisk;
  std::unique_ptr<TVMVGACard> FVMVGACard;
  std::unique_ptr<TVMKeyBoard> FVMKeyBoard;
  std::unique_ptr<TVMScreen> FVMScreen;
  std::unique_ptr<TVMRealTimeClock> FVMRealTimeClock;
  std::unique_ptr<TVMMachineDetective> FVMMachineDetective;
  std::unique_ptr<TVMKeyBoardInterface> FVMKeyBoardInterface;
  std::unique_ptr<TVMInterruptController> FVMInterruptController;
  std::unique_ptr<TVMProgrammableTimer> FVMTimer;
  uint8_t FBootDrive = 0x00;
  std::string FDiskError;

  // The processor thread; start and stop are serialised so that two callers never join it
  // at once.
  std::mutex FThreadLock;
  std::thread FProcessorThread;
};

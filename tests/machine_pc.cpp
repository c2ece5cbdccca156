// The assembled machine: build order and wiring, missing image files, the device table, a
// boot sector run on the processor thread, and teardown while guest code is running.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "E2EMachine.h"
#include "ObjectPlugIn/VMClassKeyBoard.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"
#include "ObjectPlugIn/VMClassMachineDetect.h"
#include "ObjectPlugIn/VMClassMagneticDisk.h"
#include "ObjectPlugIn/VMClassRealTimeClock.h"
#include "ObjectPlugIn/VMClassScreen.h"
#include "ObjectPlugIn/VMClassVGACard.h"
#include "TestDir.h"
#include "TestHost.h"
#include "VMClassMainBoard.h"
#include "VMClassPCMachine.h"

namespace {
using std::chrono::milliseconds;

// A boot sector: teletype "Hi", then spin (JMP $).
const std::vector<uint8_t> HelloBoot = {
    0xB4, 0x0E,  // mov ah,0Eh
    0xB3, 0x07,  // mov bl,07h
    0xB7, 0x00,  // mov bh,0
    0xB0, 0x48,  // mov al,'H'
    0xCD, 0x10,  // int 10h
    0xB0, 0x69,  // mov al,'i'
    0xCD, 0x10,  // int 10h
    0xEB, 0xFE,  // jmp $
};

// Fills 2000:0000 to 2000:FFFE over and over: each REP STOSB runs 65535 iterations.
const std::vector<uint8_t> StoreLoop = {
    0xB8, 0x00, 0x20,  // mov ax,2000h
    0x8E, 0xC0,        // mov es,ax
    0x31, 0xFF,        // xor di,di
    0xB9, 0xFF, 0xFF,  // again: mov cx,0FFFFh
    0xF3, 0xAA,        // rep stosb
    0xEB, 0xF9,        // jmp again
};

// The built firmware beside the boot image, for the tests that run guest code: the timer
// interrupt that machine time raises needs the BIOS's handler.
void writeFirmware(TTempCwd& dir) {
  for (const char* image : {"BIOSData/VirtualBIOS_INT.bin", "BIOSData/VirtualBios_0xf0000.bin"})
    dir.write(image, readBuiltFile(std::string("run/") + image));
}

std::vector<uint8_t> bootImage(const std::vector<uint8_t>& code) {
  std::vector<uint8_t> image(512, 0);
  std::copy(code.begin(), code.end(), image.begin());
  image[510] = 0x55;
  image[511] = 0xAA;
  return image;
}

TEST(PCMachine, BuildsWithoutImageFiles) {
  THostScope scope;
  TTempCwd dir;
  TVMPCMachine machine;
  EXPECT_EQ(scope.Host.messages(), std::vector<std::string>{"Can not find the execution file!"});
  EXPECT_EQ(scope.Host.captions(), std::vector<std::string>{"Tips"});
  EXPECT_TRUE(scope.Log.has(LogNotFound, "Can not find the execution file!"));
  const TVMRegister& r = machine.cpu()->FVMRegister;
  EXPECT_EQ(r.cs, 0);
  EXPECT_EQ(r.ip, 0x7C00);
  EXPECT_EQ(r.ax, 0xAA55);
  EXPECT_FALSE(machine.processorHalted());
  const uint8_t* memory = machine.mainBoard()->getMemory();
  for (uint32_t i = 0x7C00; i < 0x7E00; ++i) ASSERT_EQ(memory[i], 0) << i;
  for (uint32_t i = 0; i < 0x400; ++i) ASSERT_EQ(memory[i], 0) << i;
  EXPECT_TRUE(machine.vgaCard()->FReady);
}

TEST(PCMachine, WiresTheComponentsAndClaimsTheVectors) {
  THostScope scope;
  TTempCwd dir;
  TVMPCMachine machine;
  TVMMainBoard& board = *machine.mainBoard();
  EXPECT_EQ(board.FVMCPU, machine.cpu());
  EXPECT_EQ(machine.cpu()->mainBoard(), &board);
  EXPECT_EQ(machine.vgaCard()->FVMScreen, machine.screen());
  EXPECT_EQ(machine.screen()->FVMVGACard, machine.vgaCard());
  EXPECT_EQ(machine.keyBoard()->FVMKeyBoardInterface, machine.keyBoardInterface());
  EXPECT_EQ(machine.keyBoardInterface()->FVMKeyBoard, machine.keyBoard());
  for (int vector = 0; vector < 256; ++vector) {
    TVMDevice* want = nullptr;
    switch (vector) {
      case 0x10: want = machine.vgaCard(); break;
      case 0x13: want = machine.magneticDisk(); break;
      case 0x16: want = machine.keyBoard(); break;
      case 0x1A: want = machine.realTimeClock(); break;
      case 0x11:
      case 0x12:
      case 0x14:
      case 0x17: want = machine.machineDetective(); break;
      default: break;
    }
    EXPECT_EQ(board.deviceAt(static_cast<uint8_t>(vector)), want) << std::hex << vector;
  }
  EXPECT_EQ(machine.vgaCard()->getName(), "VMVGACard");
  EXPECT_EQ(machine.magneticDisk()->getName(), "VMMagneticDisk");
  EXPECT_EQ(machine.keyBoard()->getName(), "VMKeyBoard");
  EXPECT_EQ(machine.realTimeClock()->getName(), "RealTimeClock");
  EXPECT_EQ(machine.machineDetective()->getName(), "MachineDetective");
  EXPECT_EQ(machine.keyBoardInterface()->getName(), "VMKeyBoardInterface");
}

// The images are loaded before any device starts, so the devices' own start-up values win
// where both write; the processor is reset after loading.
TEST(PCMachine, DevicesStartAfterTheImagesAreLoaded) {
  THostScope scope;
  scope.Host.Time.Hour = 12;
  TTempCwd dir;
  std::vector<uint8_t> disk = bootImage(HelloBoot);
  disk.resize(4096, 0x5A);
  dir.write("DOS.bin", disk);
  dir.write("BIOSData/VirtualBIOS_INT.bin", std::vector<uint8_t>(0x500, 0xCC));
  dir.write("BIOSData/VirtualBios_0xf0000.bin", std::vector<uint8_t>(0x400, 0x90));
  TVMPCMachine machine;
  EXPECT_TRUE(scope.Host.messages().empty());
  TVMMainBoard& board = *machine.mainBoard();
  EXPECT_EQ(board.readWord(0x46C) | board.readWord(0x46E) << 16, 786521);
  EXPECT_EQ(board.readByte(0x470), 0);
  EXPECT_EQ(board.readWord(0x41A), 0x041E);
  EXPECT_EQ(board.readWord(0x41C), 0x041E);
  EXPECT_EQ(board.readByte(0x400), 0xCC);
  EXPECT_EQ(board.readByte(0xF0000), 0x90);
  EXPECT_EQ(board.readByte(0x7C00), 0xB4);
  EXPECT_EQ(board.readByte(0x7C00 + 512), 0);  // only the boot sector is loaded
  EXPECT_EQ(machine.magneticDisk()->image()[4095], 0x5A);
  EXPECT_EQ(machine.cpu()->FVMRegister.ip, 0x7C00);
}

TEST(PCMachine, RunsTheBootSectorOnTheProcessorThread) {
  THostScope scope;
  TTempCwd dir;
  writeFirmware(dir);
  dir.write("DOS.bin", bootImage(HelloBoot));
  TVMPCMachine machine;
  machine.startProcessorThread();
  machine.startProcessorThread();  // already running: no second thread
  TVMVGACard& card = *machine.vgaCard();
  for (int i = 0; i < 5000 && card.FServiceCount.load() < 2; ++i) {
    machine.paintScreen();
    std::this_thread::sleep_for(milliseconds(1));
  }
  machine.stopProcessor();
  EXPECT_EQ(card.FServiceCount.load(), 2u);
  EXPECT_EQ(card.getCharAt(0, 5), 'H');
  EXPECT_EQ(card.getCharAt(1, 5), 'i');
  EXPECT_EQ(card.getAttributeAt(0, 5), 0x07);
  EXPECT_EQ(card.getCursor(0).Column, 2);
  // Spinning on JMP $, unless the stop came inside the timer interrupt's handler.
  const TVMRegister& r = machine.cpu()->FVMRegister;
  EXPECT_TRUE(r.ip == 0x7C0E || r.cs == 0xF000) << std::hex << r.cs << ":" << r.ip;
  machine.stopProcessor();  // idempotent
}

TEST(PCMachine, RunCPUReturnsWhenTheProcessorHalts) {
  THostScope scope;
  TTempCwd dir;
  writeFirmware(dir);
  dir.write("DOS.bin", bootImage({0x90, 0x90, 0x90, 0x90, 0x60, 0xEB, 0xFE}));  // PUSHA on an 8086
  TVMPCMachine machine;
  machine.runCPU();
  EXPECT_TRUE(machine.processorHalted());
  EXPECT_EQ(machine.cpu()->FVMRegister.ip, 0x7C04);
}

// Stopping a machine whose processor thread never ran changes nothing: no report, no halt,
// and the guest is still where it starts, with nothing executed.
TEST(PCMachine, StopWithoutAThreadIsHarmless) {
  THostScope scope;
  TTempCwd dir;
  dir.write("DOS.bin", bootImage(HelloBoot));
  TVMPCMachine machine;
  const std::vector<std::string> reported = scope.Host.messages();  // the missing BIOS images
  machine.stopProcessor();
  machine.stopProcessor();
  EXPECT_FALSE(machine.processorHalted());
  EXPECT_EQ(scope.Host.messages(), reported);
  EXPECT_EQ(machine.cpu()->FVMRegister.cs, 0);
  EXPECT_EQ(machine.cpu()->FVMRegister.ip, 0x7C00);
  EXPECT_EQ(machine.vgaCard()->FServiceCount.load(), 0u);
}

// Destroying the machine from this thread while the processor thread is inside a long REP
// STOSB: the destructor stops and joins the thread before anything is released (a sanitizer
// build shows any use after release).
TEST(PCMachine, DestroyedWhileGuestCodeRuns) {
  THostScope scope;
  TTempCwd dir;
  writeFirmware(dir);
  dir.write("DOS.bin", bootImage(StoreLoop));
  for (int round = 0; round < 3; ++round) {
    auto machine = std::make_unique<TVMPCMachine>();
    machine->startProcessorThread();
    for (int i = 0; i < 20 * (round + 1); ++i) {
      machine->paintScreen();
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_FALSE(machine->processorHalted());
    machine.reset();
  }
}

// A guest that polls the tick count in the BIOS data area sees it change: the timer's IRQ0
// comes from machine time on the processor thread, with nothing else running; the guest
// spins until the count changes, then halts through INT 1Ah function 07h.
TEST(PCMachine, GuestPollingTheTickCountSeesTimerTicks) {
  THostScope scope;
  TTempCwd dir;
  writeFirmware(dir);
  dir.write("DOS.bin", bootImage({
                           0x8B, 0x1E, 0x6C, 0x04,  // mov bx,[046Ch]
                           0xA1, 0x6C, 0x04,        // again: mov ax,[046Ch]
                           0x39, 0xD8,              // cmp ax,bx
                           0x74, 0xF9,              // je again
                           0xB4, 0x07, 0xCD, 0x1A,  // int 1Ah, ah=07h: halt
                       }));
  TVMPCMachine machine;
  machine.cpu()->FVMRegister.ds = 0;
  machine.startProcessorThread();
  for (int i = 0; i < 5000 && !machine.processorHalted(); ++i)
    std::this_thread::sleep_for(milliseconds(1));
  machine.stopProcessor();
  EXPECT_TRUE(machine.processorHalted());
  const TVMRegister& r = machine.cpu()->FVMRegister;
  EXPECT_NE(r.ax, r.bx);
}

// The read-key service sleeps until the processor's attention byte is set (the keyboard
// device counts its waits); destroying the machine then ends the wait and joins the thread
// within a bound.
TEST(PCMachine, DestroyedWhileAReadKeyWaits) {
  THostScope scope;
  TTempCwd dir;
  writeFirmware(dir);
  dir.write("DOS.bin", bootImage({0xB4, 0x00, 0xCD, 0x16, 0xEB, 0xFA}));
  auto machine = std::make_unique<TVMPCMachine>();
  machine->startProcessorThread();
  const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (machine->keyBoard()->FReadWaits.load() == 0 && std::chrono::steady_clock::now() < waitEnd)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_GT(machine->keyBoard()->FReadWaits.load(), 0u) << "the read-key service never waited";
  EXPECT_FALSE(machine->processorHalted());
  const auto start = std::chrono::steady_clock::now();
  machine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
}  // namespace

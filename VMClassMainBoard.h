// TVMMainBoard: guest memory, the table that maps interrupt vectors to devices and the
// table that maps I/O ports to the devices that answer them.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "VMClassHardware.h"
#include "VMMachineTime.h"

class TVMBIOS;
class TVMDevice;
class TVMCentreProcessorUnit;

// Guest memory: everything a real-mode segment:offset reaches, 0000:0000 to FFFF:FFFF.
constexpr int32_t GuestMemorySize = 0x10FFF0;
// Spare bytes after the block, so that a word or an instruction that starts at the last
// guest byte stays inside the allocation. They are zero and nothing ever relies on them.
constexpr int32_t GuestMemorySpare = 16;
constexpr int32_t PortCount = 0x10000;

// What a device that answers I/O ports implements. It claims its ports from the board in
// its initDevice; IN and OUT of every width reach it one byte at a time (a word at port p
// is the bytes of ports p and p + 1), on the processor thread.
class TVMPortDevice {
 public:
  virtual ~TVMPortDevice() = default;
  // IN: false for a port the device only takes output on; the register keeps its value.
  virtual bool readPort(uint16_t port, uint8_t& value) = 0;
  virtual void writePort(uint16_t port, uint8_t value) = 0;
};

class TVMMainBoard : public TVMHardware {
 public:
  TVMMainBoard();
  ~TVMMainBoard() override;

  // Loads the boot sector and the BIOS images; status 0 (not found), 1 (short), 2 (all).
  uint8_t loadBIOS();
  uint8_t* getMemory() const { return FVMMemory; }

  // Linear-address accessors; no segment arithmetic and no range check beyond the block.
  uint8_t readByte(int32_t offset) const { return FVMMemory[offset]; }
  uint16_t readWord(int32_t offset) const {
    return static_cast<uint16_t>(FVMMemory[offset] | (FVMMemory[offset + 1] << 8));
  }
  void writeByte(int32_t offset, uint8_t value) { FVMMemory[offset] = value; }
  void writeWord(int32_t offset, uint16_t value) {
    FVMMemory[offset] = static_cast<uint8_t>(value);
    FVMMemory[offset + 1] = static_cast<uint8_t>(value >> 8);
  }

  // Attaches the device and gives it every vector it lists (a later device wins).
  void addDevice(TVMDevice* device);
  // Calls the device that claimed the vector; the caller checks that one did.
  void callDeviceINT(uint8_t vector);
  // INT n goes through the vector table; a device's service runs once execution reaches
  // its BIOS entry point, whose code issues INT n from within the firmware block. So
  // INT n issued there goes to the device. Issued anywhere else it goes straight to the
  // device only while the vector still holds the entry point it held at start-up and the
  // code there is nothing but that INT n: what running the entry point would do, without
  // running it. Every other INT n, a hooked vector's included, enters the vector table.
  bool intGoesToDevice(uint8_t vector, uint16_t cs, uint16_t ip) const {
    if (FDevices[vector] == nullptr) return false;
    if (static_cast<uint32_t>(cs * 16u + ip - FirmwareBlockStart) < FirmwareBlockBytes) return true;
    if (!FDirectEntry[vector]) return false;
    uint32_t now;
    std::memcpy(&now, FVMMemory + vector * 4u, sizeof now);
    return now == FStartVectors[vector];
  }
  // Notes the vector table as it stands at start-up, after the BIOS images were loaded.
  void noteStartVectors();
  // The firmware's handler block, where a device's entry points are.
  static constexpr uint32_t FirmwareBlockStart = 0xF0000;
  static constexpr uint32_t FirmwareBlockBytes = 0x400;
  TVMDevice* deviceAt(uint8_t vector) const { return FDevices[vector]; }

  // Gives the ports to the device (a later claim wins); at start-up only.
  void claimPorts(TVMPortDevice* device, std::initializer_list<uint16_t> ports);
  TVMPortDevice* portDeviceAt(uint16_t port) const { return FPorts[port]; }
  // IN: false for a port nobody claimed, whose register then keeps its value.
  bool readPort(uint16_t port, uint8_t& value) const;
  // OUT: a port nobody claimed drops the value.
  void writePort(uint16_t port, uint8_t value) const;

  // The FLAGS word of the interrupt frame at SS:SP (IP, CS, FLAGS) that the guest-side
  // handler code's caller pushed; services reached through a port return CF and ZF there.
  uint16_t readFrameFlags() const;
  void writeFrameFlags(uint16_t flags);

  uint8_t* FVMMemory = nullptr;
  int32_t FMemorySize = GuestMemorySize;
  // The machine's one time base, which every clock of the board reads.
  TVMMachineTime FTime;
  std::unique_ptr<TVMBIOS> FVMBIOS;
  TVMCentreProcessorUnit* FVMCPU = nullptr;
  std::array<TVMDevice*, 257> FDevices{};
  // The vector table at start-up (offset in the low word), and whether the code a vector
  // pointed at then is just INT n for the same n (or nothing of the firmware's).
  std::array<uint32_t, 256> FStartVectors{};
  std::array<bool, 256> FDirectEntry = [] {
    std::array<bool, 256> all{};
    all.fill(true);
    return all;
  }();
  // Index = port; null where no device answers. Written at start-up only.
  std::vector<TVMPortDevice*> FPorts = std::vector<TVMPortDevice*>(PortCount, nullptr);

 private:
  int32_t frameFlagsAddress() const;
};

// TVMMainBoard: guest memory and the table that maps interrupt vectors to devices.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "VMClassHardware.h"

class TVMBIOS;
class TVMDevice;
class TVMCentreProcessorUnit;

// Guest memory: everything a real-mode segment:offset reaches, 0000:0000 to FFFF:FFFF.
constexpr int32_t GuestMemorySize = 0x10FFF0;
// Spare bytes after the block, so that a word or an instruction that starts at the last
// guest byte stays inside the allocation. They are zero and nothing ever relies on them.
constexpr int32_t GuestMemorySpare = 16;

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
  TVMDevice* deviceAt(uint8_t vector) const { return FDevices[vector]; }

  uint8_t* FVMMemory = nullptr;
  int32_t FMemorySize = GuestMemorySize;
  std::unique_ptr<TVMBIOS> FVMBIOS;
  TVMCentreProcessorUnit* FVMCPU = nullptr;
  std::array<TVMDevice*, 257> FDevices{};
};

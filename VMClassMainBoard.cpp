// Guest memory allocation, the device table and interrupt dispatch to devices, and the
// port table through which IN and OUT reach the devices.
#include "VMClassMainBoard.h"

#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMClassBIOS.h"
#include "VMClassDevice.h"
#include "VMMem.h"

TVMMainBoard::TVMMainBoard() {
  FVMBIOS = std::make_unique<TVMBIOS>(this);
  FName = "VMMainBoard";
  FMemorySize = GuestMemorySize;
  FVMMemory = allocZeroed(static_cast<size_t>(FMemorySize) + GuestMemorySpare);
  if (FVMMemory == nullptr) {
    writeLog(LogNoMemory, "Can not apply memory in Motherboard!");
    showMessage("Can not apply memory in Motherboard!");
    return;
  }
  writeLog(LogProgress, "Apply memory in Motherboard have success!");
  fillBytes(FVMMemory, static_cast<size_t>(FMemorySize) + GuestMemorySpare, 0);
  FVMMemory[FMemorySize - 1] = 0xFF;
  FDevices.fill(nullptr);
}

TVMMainBoard::~TVMMainBoard() {
  freeBlock(FVMMemory);
  FVMBIOS.reset();
}

uint8_t TVMMainBoard::loadBIOS() {
  return FVMBIOS->loadImages();
}

void TVMMainBoard::addDevice(TVMDevice* device) {
  device->attachTo(this);
  TArrINT list;
  device->getINTs(list);
  for (int32_t vector : list) FDevices[static_cast<size_t>(vector) % FDevices.size()] = device;
}

void TVMMainBoard::callDeviceINT(uint8_t vector) {
  FDevices[vector]->serveINT(vector);
}

void TVMMainBoard::noteStartVectors() {
  for (uint32_t vector = 0; vector < FStartVectors.size(); ++vector) {
    const uint16_t offset = readWord(static_cast<int32_t>(vector * 4));
    const uint16_t segment = readWord(static_cast<int32_t>(vector * 4 + 2));
    FStartVectors[vector] = offset | static_cast<uint32_t>(segment) << 16;
    // An entry point in the firmware block whose code does more than INT n (the keyboard
    // opens interrupts while it waits; the clock refuses functions it does not know) is
    // always run. A vector that does not point into the block at all (a board without
    // firmware, as under test) leaves the device its only server.
    const uint32_t entry = segment * 16u + offset;
    FDirectEntry[vector] = entry - FirmwareBlockStart >= FirmwareBlockBytes - 1 ||
                           (readByte(static_cast<int32_t>(entry)) == 0xCD &&
                            readByte(static_cast<int32_t>(entry + 1)) == vector);
  }
}

void TVMMainBoard::claimPorts(TVMPortDevice* device, std::initializer_list<uint16_t> ports) {
  for (uint16_t port : ports) FPorts[port] = device;
}

bool TVMMainBoard::readPort(uint16_t port, uint8_t& value) const {
  TVMPortDevice* device = FPorts[port];
  return device != nullptr && device->readPort(port, value);
}

void TVMMainBoard::writePort(uint16_t port, uint8_t value) const {
  if (TVMPortDevice* device = FPorts[port]) device->writePort(port, value);
}

// SS:SP+4 with the offset wrapping in the stack segment; a word at the last guest byte
// reaches into the spare bytes after the block, never beyond the allocation.
int32_t TVMMainBoard::frameFlagsAddress() const {
  const TVMRegister& r = FVMCPU->FVMRegister;
  return r.ss * 16 + static_cast<uint16_t>(r.sp + 4);
}

uint16_t TVMMainBoard::readFrameFlags() const {
  return readWord(frameFlagsAddress());
}

void TVMMainBoard::writeFrameFlags(uint16_t flags) {
  writeWord(frameFlagsAddress(), flags);
}

// Guest memory allocation, the device table and interrupt dispatch to devices.
#include "VMClassMainBoard.h"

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

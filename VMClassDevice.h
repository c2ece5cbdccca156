// TVMDevice: the base of the components that serve software interrupts. The main board
// attaches a device, asks it for its vectors and hands it every INT n it claimed.
#pragma once

#include <cstdint>

#include "VMClassHardware.h"
#include "VMCommon.h"

class TVMMainBoard;
class TVMCentreProcessorUnit;

class TVMDevice : public TVMHardware {
 public:
  // Takes the board, its processor and its memory, then runs initDevice.
  void attachTo(TVMMainBoard* board);

  // The device's own start-up; runs once, after the references are set.
  virtual void initDevice() {}
  // Sets the list to the vectors the device serves.
  virtual void getINTs(TArrINT& list) { (void)list; }
  // Serves one software interrupt on the processor thread.
  virtual void serveINT(uint8_t vector) { (void)vector; }

 protected:
  TVMMainBoard* FVMMainBoard = nullptr;
  TVMCentreProcessorUnit* FVMCPU = nullptr;
  uint8_t* FVMMemory = nullptr;
};

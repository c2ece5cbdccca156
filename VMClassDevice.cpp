// Attaching a device to the main board.
#include "VMClassDevice.h"

#include "VMClassMainBoard.h"

void TVMDevice::attachTo(TVMMainBoard* board) {
  FVMMainBoard = board;
  FVMCPU = board->FVMCPU;
  FVMMemory = board->getMemory();
  initDevice();
}

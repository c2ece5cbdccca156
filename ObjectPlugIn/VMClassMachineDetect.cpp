// The equipment device's services: fixed equipment word and memory size; the serial and
// printer vectors are claimed so that guest calls to them return at once.
#include "ObjectPlugIn/VMClassMachineDetect.h"

#include "CPU/VMClassCentreProcessorUnit.h"

TVMMachineDetective::TVMMachineDetective() {
  FName = "MachineDetective";
}

void TVMMachineDetective::getINTs(TArrINT& list) {
  list = {0x11, 0x12, 0x14, 0x17};
}

void TVMMachineDetective::serveINT(uint8_t vector) {
  switch (vector) {
    case 0x11:  // equipment list
      FVMCPU->FVMRegister.ax = EquipmentWord;
      break;
    case 0x12:  // memory size
      FVMCPU->FVMRegister.ax = MemorySizeKB;
      break;
    default:  // 14h serial ports and 17h printer: there are none; nothing changes
      break;
  }
}

// The equipment device's services: the equipment word as the data area holds it, and the
// memory size; the serial and printer vectors are claimed so that guest calls to them return
// at once; the system services of port B1h.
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
    case 0x11:  // equipment list: the word at 0040:0010, as a program may have changed it
      FVMCPU->FVMRegister.ax = FVMMainBoard->readWord(EquipmentWordAddr);
      break;
    case 0x12:  // memory size
      FVMCPU->FVMRegister.ax = MemorySizeKB;
      break;
    default:  // 14h serial ports and 17h printer: there are none; nothing changes
      break;
  }
}

void TVMMachineDetective::initDevice() {
  FVMMainBoard->writeWord(EquipmentWordAddr, equipmentWord(FDisketteDrives));
  FVMMainBoard->claimPorts(this, {SystemServicePort});
}

bool TVMMachineDetective::readPort(uint16_t /*port*/, uint8_t& /*value*/) {
  return false;
}

void TVMMachineDetective::writePort(uint16_t /*port*/, uint8_t /*value*/) {
  TVMRegister& r = FVMCPU->FVMRegister;
  uint16_t frame = FVMMainBoard->readFrameFlags();
  switch (r.ah) {
    case 0x24:  // address-line-20 gate: only AL = 3, query support
      if (r.al != 3) return;
      frame &= static_cast<uint16_t>(~FlagCF);
      r.ah = 0;
      r.bx = 3;
      break;
    case 0x88:  // extended memory size
      frame &= static_cast<uint16_t>(~FlagCF);
      r.ax = ExtendedMemoryKB;
      break;
    case 0xD8:  // EISA configuration: not supported
      frame |= FlagCF;
      r.ah = 0x86;
      break;
    default:  // anything else: nothing changes
      return;
  }
  FVMMainBoard->writeFrameFlags(frame);
}

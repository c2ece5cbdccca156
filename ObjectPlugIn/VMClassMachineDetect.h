// TVMMachineDetective: the equipment list (INT 11h, from the word it puts at 0040:0010 for
// the diskette drives the machine has) and memory size (INT 12h), quiet do-nothing services
// for the absent serial ports and printer, and the system services that the guest-side
// INT 15h handler reaches through port B1h.
#pragma once

#include <cstdint>

#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

constexpr int32_t EquipmentWordAddr = 0x410;
// The equipment word: diskette drives present (bit 0) and their number less one (bits 6-7),
// 80 x 25 colour (bits 4-5 = 10b); no coprocessor, serial port or printer.
constexpr uint16_t equipmentWord(int disketteDrives) {
  return static_cast<uint16_t>(0x0020 |
                               (disketteDrives > 0 ? 0x0001 | (disketteDrives - 1) << 6 : 0));
}
constexpr uint16_t MemorySizeKB = 0x027F;  // 639 KB
constexpr uint16_t SystemServicePort = 0xB1;
constexpr uint16_t ExtendedMemoryKB = 0x0300;  // 768 KB above 1 MB

class TVMMachineDetective : public TVMDevice, public TVMPortDevice {
 public:
  TVMMachineDetective();

  // Before the device is attached: how many diskette drives the machine has (1 or 2).
  void setDisketteDrives(int drives) { FDisketteDrives = drives; }

  // Puts the equipment word into the BIOS data area and claims port B1h.
  void initDevice() override;

  void getINTs(TArrINT& list) override;
  // Switches on the vector, not on AH.
  void serveINT(uint8_t vector) override;
  // OUT B1h: the system service in AH (the PC BIOS's INT 15h numbering), its CF returned
  // in the caller's interrupt frame. The port takes no input.
  bool readPort(uint16_t port, uint8_t& value) override;
  void writePort(uint16_t port, uint8_t value) override;

 private:
  int FDisketteDrives = 1;
};

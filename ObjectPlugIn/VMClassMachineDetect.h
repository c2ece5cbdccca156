// TVMMachineDetective: the equipment list (INT 11h) and memory size (INT 12h), with fixed
// answers, quiet do-nothing services for the absent serial ports and printer, and the
// system services that the guest-side INT 15h handler reaches through port B1h.
#pragma once

#include <cstdint>

#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

constexpr uint16_t EquipmentWord = 0x0021;  // diskettes, 80 × 25 colour, one drive
constexpr uint16_t MemorySizeKB = 0x027F;   // 639 KB
constexpr uint16_t SystemServicePort = 0xB1;
constexpr uint16_t ExtendedMemoryKB = 0x0300;  // 768 KB above 1 MB

class TVMMachineDetective : public TVMDevice, public TVMPortDevice {
 public:
  TVMMachineDetective();

  void initDevice() override;

  void getINTs(TArrINT& list) override;
  // Switches on the vector, not on AH.
  void serveINT(uint8_t vector) override;
  // OUT B1h: the system service in AH (the PC BIOS's INT 15h numbering), its CF returned
  // in the caller's interrupt frame. The port takes no input.
  bool readPort(uint16_t port, uint8_t& value) override;
  void writePort(uint16_t port, uint8_t value) override;
};

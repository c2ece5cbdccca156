// TVMMachineDetective: the equipment list (INT 11h) and memory size (INT 12h), with fixed
// answers, and quiet do-nothing services for the absent serial ports and printer.
#pragma once

#include <cstdint>

#include "VMClassDevice.h"

constexpr uint16_t EquipmentWord = 0x0061;  // diskettes, 80 × 25 colour, two drives
constexpr uint16_t MemorySizeKB = 0x027F;   // 639 KB

class TVMMachineDetective : public TVMDevice {
 public:
  TVMMachineDetective();

  void getINTs(TArrINT& list) override;
  // Switches on the vector, not on AH.
  void serveINT(uint8_t vector) override;
};

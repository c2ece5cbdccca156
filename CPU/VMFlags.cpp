// The FLAGS word as a whole: packing it, loading it, SAHF's low byte, and the reset values.
#include "CPU/VMFlags.h"

uint16_t TVMFlags::getFlagsWord() {
  uint16_t w = (FLastFlags & 0xF000) | 0x0002;
  if (getOF()) w |= FlagOF;
  if (getDF()) w |= FlagDF;
  if (getIF()) w |= FlagIF;
  if (getTF()) w |= FlagTF;
  if (getSF()) w |= FlagSF;
  if (getZF()) w |= FlagZF;
  if (getAF()) w |= FlagAF;
  if (getPF()) w |= FlagPF;
  if (getCF()) w |= FlagCF;
  return w;
}

void TVMFlags::loadFlagsWord(uint16_t w) {
  setOF((w >> 11) & 1);
  setDF((w >> 10) & 1);
  setIF((w >> 9) & 1);
  setTF((w >> 8) & 1);
  setSF((w >> 7) & 1);
  setZF((w >> 6) & 1);
  setAF((w >> 4) & 1);
  setPF((w >> 2) & 1);
  setCF(w & 1);
  FLazyPending = 0;
  FLastFlags = w;
}

void TVMFlags::setFlagsLowByte(uint32_t v) {
  setSF((v >> 7) & 1);
  setZF((v >> 6) & 1);
  setAF((v >> 4) & 1);
  setPF((v >> 2) & 1);
  setCF(v & 1);
}

void TVMFlags::resetFlags() {
  FFlags = TVMFlagValues{};
  FFlags.SF = 1, FFlags.CF = 1, FFlags.AF = 1;
  // IF is set, as a PC BIOS leaves it when it jumps to the boot sector: the keyboard
  // interrupt waits for IF, and boot programs that hook vector 9 rely on it being on.
  FFlags.IF = 1;
  FLastFlags = 0;
  FLazyPending = 0;
}

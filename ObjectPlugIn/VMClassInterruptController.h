// TVMInterruptController: the PC/XT's 8259A programmable interrupt controller at ports 20h
// and 21h, one chip, eight request lines (IRQ0 the timer, IRQ1 the keyboard), fixed
// priority with IRQ0 highest. It answers the processor's questions between instructions
// (TVMInterruptSource) and passes the question of time on to the timer.
#pragma once

#include <atomic>
#include <cstdint>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

class TVMProgrammableTimer;
class TVMKeyBoard;

constexpr uint16_t InterruptCommandPort = 0x20;
constexpr uint16_t InterruptMaskPort = 0x21;
constexpr uint8_t InterruptEOI = 0x20;  // OCW2: non-specific end of interrupt

class TVMInterruptController : public TVMDevice, public TVMPortDevice, public TVMInterruptSource {
 public:
  TVMInterruptController();

  // Claims the ports and becomes the processor's interrupt source. The controller starts
  // as the BIOS leaves it (vector base 08h, edge triggered, single, 8086 mode, every line
  // unmasked), since the machine starts the boot sector without running the BIOS's
  // power-on code.
  void initDevice() override;
  // The timer whose counter 0 drives IRQ0; it is asked about time (advanceTime).
  void setTimer(TVMProgrammableTimer* timer) { FTimer = timer; }
  // The keyboard, whose controller is asked about time too.
  void setKeyBoard(TVMKeyBoard* keyBoard) { FKeyBoard = keyBoard; }

  // Processor thread:
  // - 20h: ICW1 (bit 4 set) starts initialisation; OCW2 (bits 4, 3 clear) ends an interrupt,
  //   the highest in service (non-specific) or the named one (specific); rotations count as
  //   the plain EOI, priority commands are taken and ignored (priority stays fixed); OCW3
  //   (bit 3 set) chooses what 20h reads (IRR or ISR) and the poll command.
  // - 21h: ICW2 (the vector base, low three bits ignored), ICW4 (8086 mode, automatic EOI)
  //   while initialising, ICW3 is skipped in single mode; afterwards OCW1, the mask, read
  //   back at 21h.
  bool readPort(uint16_t port, uint8_t& value) override;
  void writePort(uint16_t port, uint8_t value) override;

  // TVMInterruptSource.
  void request(int line) override;
  TVMNanoseconds advanceTime(TVMNanoseconds now) override;
  int acknowledge(bool& more) override;

  // Processor thread: a device on it raised a line (the timer).
  void raiseHere(int line);

  // Registers, for tests and the debug view (processor thread).
  uint8_t requests() const { return FIRR; }
  uint8_t inService() const { return FISR; }
  uint8_t mask() const { return FIMR; }
  uint8_t vectorBase() const { return FVectorBase; }

 private:
  // Requests raised on other threads join the request register here.
  void takeRequests() { FIRR |= FRaised.exchange(0, std::memory_order_acq_rel); }
  // The line that may be taken now: the highest-priority unmasked request above everything
  // in service; -1 for none.
  int deliverableLine() const;
  // After an EOI or a new mask: if a waiting request may now be taken, the processor is
  // told.
  void recheck();

  TVMProgrammableTimer* FTimer = nullptr;
  TVMKeyBoard* FKeyBoard = nullptr;
  std::atomic<uint8_t> FRaised{0};  // lines raised on other threads, not yet in FIRR
  uint8_t FIRR = 0, FISR = 0, FIMR = 0;
  uint8_t FVectorBase = 0x08;
  bool FAutoEOI = false;
  bool FReadISR = false;  // OCW3: 20h reads the in-service register
  bool FPoll = false;     // OCW3 poll: the next read of 20h acknowledges
  // Initialisation: the ICW expected next at 21h (2, 3, 4), 0 when done.
  uint8_t FInitStep = 0;
  bool FSingle = true, FNeedICW4 = false;
};

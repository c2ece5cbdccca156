// The 8259A: initialisation and operation command words, fixed-priority resolution, the
// processor's acknowledge, end of interrupt.
#include "ObjectPlugIn/VMClassInterruptController.h"

#include <algorithm>

#include "ObjectPlugIn/VMClassKeyBoard.h"

#include "ObjectPlugIn/VMClassTimer.h"

TVMInterruptController::TVMInterruptController() {
  FName = "InterruptController";
}

void TVMInterruptController::initDevice() {
  FVMMainBoard->claimPorts(this, {InterruptCommandPort, InterruptMaskPort});
  FVMCPU->FInterrupts = this;
  FRaised.store(0);
  FIRR = FISR = FIMR = 0;
  FVectorBase = 0x08;
  FAutoEOI = FReadISR = FPoll = false;
  FInitStep = 0;
  FSingle = true;
  FNeedICW4 = false;
}

int TVMInterruptController::deliverableLine() const {
  const uint8_t waiting = FIRR & static_cast<uint8_t>(~FIMR);
  if (waiting == 0) return -1;
  const int line = __builtin_ctz(waiting);
  // A line in service blocks itself and every line of lower priority (a higher number).
  if (FISR != 0 && __builtin_ctz(FISR) <= line) return -1;
  return line;
}

void TVMInterruptController::recheck() {
  takeRequests();
  if (deliverableLine() >= 0) FVMCPU->noteIRQRequestHere();
}

void TVMInterruptController::request(int line) {
  FRaised.fetch_or(static_cast<uint8_t>(1u << (line & 7)), std::memory_order_acq_rel);
  FVMCPU->noteIRQRequest();
}

void TVMInterruptController::raiseHere(int line) {
  // Edge triggered: a line already waiting is not counted twice.
  FIRR |= static_cast<uint8_t>(1u << (line & 7));
  if (deliverableLine() >= 0) FVMCPU->noteIRQRequestHere();
}

TVMNanoseconds TVMInterruptController::advanceTime(TVMNanoseconds now) {
  const TVMNanoseconds timer = FTimer != nullptr ? FTimer->advanceTime(now) : MachineTimeNever;
  const TVMNanoseconds keys = FKeyBoard != nullptr ? FKeyBoard->advanceTime(now) : MachineTimeNever;
  return std::min(timer, keys);
}

int TVMInterruptController::acknowledge(bool& more) {
  takeRequests();
  more = false;
  const int line = deliverableLine();
  if (line < 0) return -1;
  const auto bit = static_cast<uint8_t>(1u << line);
  FIRR &= static_cast<uint8_t>(~bit);
  if (!FAutoEOI) FISR |= bit;
  more = deliverableLine() >= 0;
  return FVectorBase + line;
}

bool TVMInterruptController::readPort(uint16_t port, uint8_t& value) {
  takeRequests();
  if (port == InterruptMaskPort) {
    value = FIMR;
    return true;
  }
  if (FPoll) {  // the poll word: bit 7 set with the line, which is now in service
    FPoll = false;
    const int line = deliverableLine();
    if (line < 0) {
      value = 0;
    } else {
      FIRR &= static_cast<uint8_t>(~(1u << line));
      if (!FAutoEOI) FISR |= static_cast<uint8_t>(1u << line);
      value = static_cast<uint8_t>(0x80 | line);
    }
    return true;
  }
  value = FReadISR ? FISR : FIRR;
  return true;
}

void TVMInterruptController::writePort(uint16_t port, uint8_t value) {
  if (port == InterruptCommandPort) {
    if (value & 0x10) {  // ICW1: everything starts over; ICW2 follows
      FInitStep = 2;
      FSingle = (value & 0x02) != 0;
      FNeedICW4 = (value & 0x01) != 0;
      FIMR = 0;
      FISR = 0;
      FIRR = 0;
      FAutoEOI = false;
      FReadISR = false;
      FPoll = false;
      return;
    }
    if (value & 0x08) {  // OCW3
      if (value & 0x02) FReadISR = (value & 0x01) != 0;
      FPoll = (value & 0x04) != 0;
      return;
    }
    // OCW2: R SL EOI in bits 7-5, the level in bits 2-0.
    const uint8_t command = value >> 5;
    const bool eoi = (command & 1) != 0;
    if (!eoi) return;  // rotations in automatic EOI mode, priority settings: fixed here
    const uint8_t before = FISR;
    if (command & 2) {  // specific
      FISR &= static_cast<uint8_t>(~(1u << (value & 7)));
    } else if (FISR != 0) {  // the highest in service
      FISR &= static_cast<uint8_t>(FISR - 1);
    }
    // The keyboard's handler ended: its next scan code may come at once.
    if ((before & ~FISR & 0x02) != 0 && FKeyBoard != nullptr) {
      FVMCPU->noteDue(0);
      FVMCPU->FAttention.store(1, std::memory_order_relaxed);
    }
    recheck();
    return;
  }
  switch (FInitStep) {
    case 2:
      FVectorBase = value & 0xF8;
      FInitStep = !FSingle ? 3 : FNeedICW4 ? 4 : 0;
      return;
    case 3:  // cascade wiring: one chip here
      FInitStep = FNeedICW4 ? 4 : 0;
      return;
    case 4:
      FAutoEOI = (value & 0x02) != 0;
      FInitStep = 0;
      return;
    default:
      FIMR = value;  // OCW1
      recheck();
      return;
  }
}

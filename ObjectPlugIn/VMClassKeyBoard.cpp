// The keyboard device: the BIOS key ring in guest memory, filled by the UI thread through
// putKey and drained by the INT 16h services on the processor thread.
#include "ObjectPlugIn/VMClassKeyBoard.h"

#include <atomic>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMMem.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"

// The head and tail words have one writer each: the processor thread moves the head, the
// UI thread the tail. A slot is stored before the tail moves past it (tail store with
// release), and the reader loads the tail with acquire before it reads the slot.
namespace {

// Guest code may store anything in the head and tail words. A value that is not an even
// address from 041Eh to 043Ch is folded back onto a slot of the ring, so the keyboard
// never reads or writes outside the ring. Each word is written back only by its own writer
// (the head by the processor thread, the tail by the UI thread); the other side just uses
// the folded value.
uint16_t toRing(uint16_t p) {
  return static_cast<uint16_t>(KeyRingStart + ((p - KeyRingStart) & (KeyRingBytes - 2)));
}

// Loads an index word folded onto the ring, writing it back when it had to be folded.
uint16_t loadOwnIndex(std::atomic_ref<uint16_t> index) {
  const uint16_t raw = index.load(std::memory_order_relaxed);
  const uint16_t slot = toRing(raw);
  if (slot != raw) index.store(slot, std::memory_order_release);
  return slot;
}
}  // namespace

TVMKeyBoard::TVMKeyBoard() {
  FName = "VMKeyBoard";
}

void TVMKeyBoard::setKeyBoardInterface(TVMKeyBoardInterface* keyBoardInterface) {
  FVMKeyBoardInterface = keyBoardInterface;
  if (keyBoardInterface != nullptr) keyBoardInterface->FVMKeyBoard = this;
}

void TVMKeyBoard::initDevice() {
  FHead = reinterpret_cast<uint16_t*>(FVMMemory + KeyHeadAddr);
  FTail = reinterpret_cast<uint16_t*>(FVMMemory + KeyTailAddr);
  FVMMainBoard->claimPorts(this, {KeyServicePort, KeyStatusPort});
}

bool TVMKeyBoard::readPort(uint16_t port, uint8_t& value) {
  if (port != KeyStatusPort) return false;
  value = KeyControllerStatus;
  return true;
}

void TVMKeyBoard::writePort(uint16_t port, uint8_t /*value*/) {
  if (port != KeyServicePort) return;
  const uint16_t saved = FVMCPU->getFlagsWord();
  serveINT(0x16);
  const uint16_t frame = FVMMainBoard->readFrameFlags();
  FVMMainBoard->writeFrameFlags(
      static_cast<uint16_t>(FVMCPU->getZF() ? (frame | FlagZF) : (frame & ~FlagZF)));
  FVMCPU->setFlagsWord(saved);
}

void TVMKeyBoard::getINTs(TArrINT& list) {
  list = {0x16};
}

uint16_t TVMKeyBoard::nextSlot(uint16_t p) {
  return static_cast<uint16_t>((p + 2 - KeyRingStart) % KeyRingBytes + KeyRingStart);
}

void TVMKeyBoard::serveINT(uint8_t /*vector*/) {
  TVMRegister& r = FVMCPU->FVMRegister;
  switch (r.ah) {
    case 0x00:  // read key
    case 0x10:  // read key (extended keyboard)
      if (isBufferEmpty()) {
        // Wait for a key without holding the processor thread: sleep until another thread
        // sets the attention byte, then run this same instruction again. A key raises it
        // once it is in the ring, and so do a stop request and a debugger, which the loop
        // takes between the two runs, as it does the keyboard interrupt.
        FReadWaits.fetch_add(1, std::memory_order_relaxed);
        FVMCPU->sleepUntilAttention();
        FVMCPU->repeatCurrentInstruction();
        break;
      }
      r.ax = sharedGuest<uint16_t>(FVMMemory, loadOwnIndex(headWord()))
                 .load(std::memory_order_relaxed);
      advanceHead();
      break;
    case 0x01:  // check for key
    case 0x11:  // check for key (extended keyboard)
      if (isBufferEmpty()) {
        paceEmptyCheck();
        FVMCPU->setZF(1);
        break;
      }
      FQuickChecks = 0;
      r.ax = sharedGuest<uint16_t>(FVMMemory, loadOwnIndex(headWord()))
                 .load(std::memory_order_relaxed);
      FVMCPU->setZF(0);
      break;
    case 0x02:  // get shift flags
      r.al = getShiftFlags();
      break;
    case 0x12: {  // get extended shift flags
      // AL: the shift flags. AH: bit 0 Ctrl and bit 1 Alt held (which side is not known
      // here), bits 4 to 6 Scroll Lock, Num Lock and Caps Lock held.
      const uint8_t flags = getShiftFlags();
      r.al = flags;
      r.ah = static_cast<uint8_t>(((flags >> 2) & 0x03) | (flags & 0x70));
      break;
    }
    default:  // typematic rate, click, store key, keyboard identity and the rest: no effect
      break;
  }
}

// A guest that polls in a tight loop (the bundled monitor checks for a key, reads the tick
// count, and checks again) sleeps here between clock ticks instead of spinning; the sleep
// never outlasts the next tick or key, since both raise the attention byte. The first
// checks of a run are not paced, so a guest that checks now and then while it works never
// waits here.
void TVMKeyBoard::paceEmptyCheck() {
  const TClock::time_point now = TClock::now();
  if (now - FLastCheck > QuickCheckGap) FQuickChecks = 0;
  if (FQuickChecks < QuickChecksBeforeSleep) {
    ++FQuickChecks;
    FLastCheck = now;
    return;
  }
  FCheckSleeps.fetch_add(1, std::memory_order_relaxed);
  FVMCPU->sleepUntilAttention();
  FLastCheck = TClock::now();
}

bool TVMKeyBoard::putKey(uint16_t keyWord) {
  if (isBufferFull()) return false;
  const uint16_t tail = loadOwnIndex(tailWord());
  sharedGuest<uint16_t>(FVMMemory, tail).store(keyWord, std::memory_order_relaxed);
  advanceTail();
  // Raised once the key is in the ring, so the guest's interrupt 9 handler already finds it.
  FVMCPU->raiseKeyBoardINT();
  return true;
}

uint8_t TVMKeyBoard::getShiftFlags() const {
  return sharedGuest<uint8_t>(FVMMemory, KeyShiftFlagsAddr).load(std::memory_order_relaxed);
}

void TVMKeyBoard::setShiftFlags(uint8_t flags) {
  sharedGuest<uint8_t>(FVMMemory, KeyShiftFlagsAddr).store(flags, std::memory_order_relaxed);
}

void TVMKeyBoard::setKeyFlags(uint8_t flags) {
  sharedGuest<uint8_t>(FVMMemory, KeyKeyFlagsAddr).store(flags, std::memory_order_relaxed);
}

bool TVMKeyBoard::isBufferEmpty() const {
  const uint16_t tail = toRing(tailWord().load(std::memory_order_acquire));
  const uint16_t head = toRing(headWord().load(std::memory_order_acquire));
  return head == tail;
}

bool TVMKeyBoard::isBufferFull() const {
  const uint16_t head = toRing(headWord().load(std::memory_order_acquire));
  const uint16_t tail = toRing(tailWord().load(std::memory_order_relaxed));
  return nextSlot(tail) == head;
}

void TVMKeyBoard::advanceHead() {
  const uint16_t head = loadOwnIndex(headWord());
  headWord().store(nextSlot(head), std::memory_order_release);
}

void TVMKeyBoard::advanceTail() {
  const uint16_t tail = loadOwnIndex(tailWord());
  tailWord().store(nextSlot(tail), std::memory_order_release);
}

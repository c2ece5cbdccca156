// The keyboard device: the controller's queue of scan codes from the UI thread, port 60h
// and IRQ1, the BIOS INT 9's commit, and the BIOS key ring in guest memory drained by the
// INT 16h services on the processor thread.
#include "ObjectPlugIn/VMClassKeyBoard.h"

#include <atomic>
#include <cstring>

#include "CPU/VMClassCentreProcessorUnit.h"
#include "VMMem.h"
#include "ObjectPlugIn/VMClassInterruptController.h"
#include "ObjectPlugIn/VMClassKeyBoardInterface.h"

// The head and tail words are moved by the processor thread: the head by INT 16h, the tail
// by the BIOS INT 9's commit (or a test that stands in for it). The UI thread only reads
// them, to know how full the ring is: a slot is stored before the tail moves past it (tail
// store with release), and a reader loads the tail with acquire before it reads the slot.
namespace {

// Guest code may store anything in the head and tail words. A value that is not an even
// address from 041Eh to 043Ch is folded back onto a slot of the ring, so the keyboard
// never reads or writes outside the ring. Each word is written back only by its own writer
// (the head by the processor thread, the tail by the UI thread); the other side just uses
// the folded value.
uint16_t toRing(uint16_t p) {
  return static_cast<uint16_t>(KeyRingStart + ((p - KeyRingStart) & (KeyRingBytes - 2)));
}

// Whether `more` key words fit into the ring beside the words in it and those on their way.
bool wordsFit(uint32_t inRing, uint32_t inFlight, uint32_t more) {
  return inRing + inFlight + more <= KeyRingBytes / 2u - 1;
}

// The shift bytes a key brought, if it brought them.
void applyFlags(TVMKeyBoard& keys, const TVMKeyEvent& e) {
  if (!e.HasFlags) return;
  keys.setShiftFlags(e.ShiftFlags);
  keys.setKeyFlags(e.KeyFlags);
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
  FVMMainBoard->claimPorts(this, {KeyServicePort, KeyCommitPort, KeyDataPort, KeyStatusPort});
}

bool TVMKeyBoard::readPort(uint16_t port, uint8_t& value) {
  switch (port) {
    case KeyDataPort:
      value = FOutput;
      if (FOutputFull) {
        FOutputFull = false;
        FBytesRead.fetch_add(1, std::memory_order_release);
        // Read by an interrupt handler, the next byte comes once the handler ends (its
        // EOI); read by a program that polls, after the gap a keyboard leaves.
        FNextByteAt = irqInService() ? 0 : FVMMainBoard->FTime.now() + ByteGapNs;
        if (FVMCPU != nullptr) FVMCPU->noteDue(FNextByteAt);
      }
      return true;
    case KeyStatusPort:
      value = static_cast<uint8_t>(KeyControllerStatus | (FOutputFull ? KeyOutputFull : 0));
      return true;
    case KeyCommitPort: value = static_cast<uint8_t>(FAction); return true;
    default: return false;
  }
}

void TVMKeyBoard::writePort(uint16_t port, uint8_t value) {
  if (port == KeyCommitPort) {
    commit(value);
    return;
  }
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
        FVMCPU->sleepUntilAttention(true);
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
  const TVMNanoseconds now = machineNow();
  if (now - FLastCheck > QuickCheckGapNs) FQuickChecks = 0;
  if (FQuickChecks < QuickChecksBeforeSleep) {
    ++FQuickChecks;
    FLastCheck = now;
    return;
  }
  FCheckSleeps.fetch_add(1, std::memory_order_relaxed);
  FVMCPU->sleepUntilAttention(true);
  FLastCheck = machineNow();
}

bool TVMKeyBoard::putKey(uint16_t keyWord) {
  if (isBufferFull()) return false;
  const uint16_t tail = loadOwnIndex(tailWord());
  sharedGuest<uint16_t>(FVMMemory, tail).store(keyWord, std::memory_order_relaxed);
  advanceTail();
  return true;
}

// ---- the controller ----

uint32_t TVMKeyBoard::ringWords() const {
  const uint16_t head = toRing(headWord().load(std::memory_order_acquire));
  const uint16_t tail = toRing(tailWord().load(std::memory_order_acquire));
  return ((tail - head + KeyRingBytes) % KeyRingBytes) / 2u;
}

bool TVMKeyBoard::irqInService() const {
  return FPIC != nullptr && (FPIC->inService() & 0x02) != 0 && (FPIC->mask() & 0x02) == 0;
}

bool TVMKeyBoard::biosKeyHandler() const {
  uint32_t vector;
  std::memcpy(&vector, FVMMemory + 9 * 4, sizeof vector);
  return vector == FVMMainBoard->FStartVectors[9];
}

bool TVMKeyBoard::queueEvent(TVMKeyEvent event) {
  {
    std::lock_guard lock(FQueueLock);
    const uint32_t inFlight = FWordsInFlight.load(std::memory_order_relaxed);
    if (event.WordCount > 0 && !wordsFit(ringWords(), inFlight, event.WordCount)) return false;
    if (FQueue.size() >= QueueLimit) return false;
    if (!FQueue.empty()) FQueue.back().Open = false;  // its character did not come
    FWordsInFlight.store(inFlight + event.WordCount, std::memory_order_release);
    FBytesQueued.fetch_add(event.Count, std::memory_order_release);
    FQueue.push_back(event);
  }
  if (FVMCPU != nullptr) FVMCPU->requestTimePoll();
  return true;
}

bool TVMKeyBoard::queueWord(uint16_t keyWord, uint8_t scanCode) {
  {
    std::lock_guard lock(FQueueLock);
    if (!FQueue.empty() && FQueue.back().Open) {
      const uint32_t inFlight = FWordsInFlight.load(std::memory_order_relaxed);
      if (!wordsFit(ringWords(), inFlight, 1)) return false;
      FQueue.back().addWord(keyWord);
      FQueue.back().Open = false;
      FWordsInFlight.store(inFlight + 1, std::memory_order_release);
      if (FVMCPU != nullptr) FVMCPU->requestTimePoll();
      return true;
    }
  }
  TVMKeyEvent own;
  if (scanCode != 0 && scanCode < 0x80) {
    own.addByte(scanCode);
    own.addWord(keyWord);
    TVMKeyEvent release;
    release.addByte(static_cast<uint8_t>(scanCode | 0x80));
    if (!queueEvent(own)) return false;
    queueEvent(release);
    return true;
  }
  own.addByte(0xB8);  // Alt released
  own.addWord(keyWord);
  return queueEvent(own);
}

int64_t TVMKeyBoard::advanceTime(int64_t now) {
  if (FOutputFull) return MachineTimeNever;  // until the guest reads it
  if (now < FNextByteAt) return FNextByteAt;
  // The keyboard's handler still runs: the next byte waits for its EOI.
  if (irqInService()) return MachineTimeNever;
  if (!FHaveSending) {
    std::lock_guard lock(FQueueLock);
    if (FQueue.empty()) return MachineTimeNever;
    const TVMKeyEvent& next = FQueue.front();
    if (next.Open && now < next.OpenUntil) return next.OpenUntil;
    if (next.WordCount > 0 && isBufferFull() && biosKeyHandler()) return now + ByteGapNs;
    FSending = next;
    FQueue.pop_front();
    FSent = 0;
    FHaveSending = FSending.Count > 0;
    if (!FHaveSending) {  // flags alone (the window got the focus): taken at once
      applyFlags(*this, FSending);
      FWordsInFlight.fetch_sub(FSending.WordCount, std::memory_order_release);
      return now;
    }
  }
  dropCommit();  // the byte before this one can no longer be committed
  FOutput = FSending.Bytes[FSent++];
  FOutputFull = true;
  if (FSent == FSending.Count) {
    FLatched = FSending;
    FCommitPending = true;
    FHaveSending = false;
  }
  if (FTakingAtOnce) return MachineTimeNever;
  if (FPIC != nullptr)
    FPIC->raiseHere(1);
  else if (FVMCPU != nullptr)
    FVMCPU->raiseKeyBoardINT();
  return MachineTimeNever;
}

void TVMKeyBoard::dropCommit() {
  if (!FCommitPending) return;
  FCommitPending = false;
  FWordsInFlight.fetch_sub(FLatched.WordCount, std::memory_order_release);
}

// The commit is for the byte the guest just read: a handler that read another byte (or
// none) commits nothing.
void TVMKeyBoard::commit(uint8_t scanCode) {
  FAction = TVMKeyBiosAction::None;
  if (!FCommitPending || scanCode != FOutput || FOutputFull) return;
  const TVMKeyEvent& e = FLatched;
  applyFlags(*this, e);
  if (e.Action == TVMKeyBiosAction::Break) {
    // The ring is emptied and holds the word 0000h; the break flag is set.
    headWord().store(loadOwnIndex(tailWord()), std::memory_order_release);
    putKey(0x0000);
    auto flag = sharedGuest<uint8_t>(FVMMemory, KeyBreakFlagAddr);
    flag.store(static_cast<uint8_t>(flag.load(std::memory_order_relaxed) | 0x80),
               std::memory_order_relaxed);
  } else {
    for (uint8_t i = 0; i < e.WordCount; ++i) putKey(e.Words[i]);  // a full ring drops it
  }
  FAction = e.Action;
  dropCommit();
}

void TVMKeyBoard::takeQueuedKeys() {
  FTakingAtOnce = true;
  for (int guard = 0; guard < 4 * static_cast<int>(QueueLimit); ++guard) {
    FNextByteAt = 0;
    advanceTime(FVMMainBoard->FTime.now() + OpenWaitNs);
    if (!FOutputFull) {
      std::lock_guard lock(FQueueLock);
      if (FQueue.empty() && !FHaveSending) break;
      continue;  // flags alone were taken
    }
    uint8_t value = 0;
    readPort(KeyDataPort, value);
    commit(value);
  }
  FNextByteAt = 0;
  FTakingAtOnce = false;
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

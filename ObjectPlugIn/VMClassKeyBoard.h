// TVMKeyBoard: the keyboard and its controller. Key presses and releases from the UI thread
// become set-1 scan codes at port 60h, one at a time with IRQ1 for each; the BIOS's INT 9
// reads them and has the device commit the key words and shift bytes that came with them
// into the BIOS data area. INT 16h is served from the BIOS key ring there (0x41A head,
// 0x41C tail, 16 slots at 0x41E).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include "VMClassDevice.h"
#include "VMClassMainBoard.h"

class TVMKeyBoardInterface;

// BIOS data area addresses of the keyboard.
constexpr int32_t KeyShiftFlagsAddr = 0x417;
constexpr int32_t KeyKeyFlagsAddr = 0x418;
constexpr int32_t KeyHeadAddr = 0x41A;
constexpr int32_t KeyTailAddr = 0x41C;
constexpr uint16_t KeyRingStart = 0x41E;
constexpr uint16_t KeyRingLast = 0x43C;
constexpr uint16_t KeyRingBytes = 32;

constexpr int32_t KeyBreakFlagAddr = 0x471;  // bit 7: Ctrl+Break was pressed

// Ports: the guest-side INT 16h handler's hook, the BIOS INT 9 handler's commit, and the
// keyboard controller's data and status.
constexpr uint16_t KeyServicePort = 0x16;
constexpr uint16_t KeyCommitPort = 0xB2;
constexpr uint16_t KeyDataPort = 0x60;
constexpr uint16_t KeyStatusPort = 0x64;
constexpr uint8_t KeyControllerStatus = 0x10;  // keyboard not inhibited
constexpr uint8_t KeyOutputFull = 0x01;        // a byte waits at port 60h

// What the BIOS's INT 9 does after a commit (IN from the commit port).
enum class TVMKeyBiosAction : uint8_t { None = 0, Break = 1, Reboot = 2 };

// One key press or release as the host saw it: its scan-code bytes, and what the BIOS
// commits when the guest has read the last of them.
struct TVMKeyEvent {
  uint8_t Bytes[6] = {};
  uint8_t Count = 0;
  // The shift bytes (0417h, 0418h) as the host had them with this key.
  bool HasFlags = false;
  uint8_t ShiftFlags = 0, KeyFlags = 0;
  uint16_t Words[3] = {};
  uint8_t WordCount = 0;
  TVMKeyBiosAction Action = TVMKeyBiosAction::None;
  // A key-down whose character may still come (WM_CHAR follows WM_KEYDOWN): it waits for
  // it, for the next event, or until OpenUntil (machine time).
  bool Open = false;
  int64_t OpenUntil = 0;

  void addByte(uint8_t b) {
    if (Count < sizeof Bytes) Bytes[Count++] = b;
  }
  bool addWord(uint16_t w) {
    if (WordCount >= sizeof Words / sizeof Words[0]) return false;
    Words[WordCount++] = w;
    return true;
  }
};

class TVMInterruptController;

class TVMKeyBoard : public TVMDevice, public TVMPortDevice {
 public:
  TVMKeyBoard();

  // Links keyboard and translator both ways.
  void setKeyBoardInterface(TVMKeyBoardInterface* keyBoardInterface);

  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;
  // The controller whose IRQ1 the keyboard raises; null on a bare board (the processor's
  // own line then).
  void setInterruptController(TVMInterruptController* pic) { FPIC = pic; }
  // IN 60h reads the waiting scan code (it stays readable until the next one arrives, at
  // least ByteGap later); IN 64h the controller status, bit 0 set while a byte waits.
  // OUT 16h runs the INT 16h service in AH for the guest-side handler and puts its ZF into
  // the caller's interrupt frame; the live flags stay as they were. OUT B2h with the scan
  // code just read commits what came with it; IN B2h then tells the BIOS what to do
  // (TVMKeyBiosAction).
  bool readPort(uint16_t port, uint8_t& value) override;
  void writePort(uint16_t port, uint8_t value) override;

  // ---- the controller ----
  // The least time between two scan codes at port 60h, as a keyboard sends them: a program
  // that polls the port sees each one.
  static constexpr int64_t ByteGapNs = 1'000'000;
  // How long a key-down waits for its character.
  static constexpr int64_t OpenWaitNs = 20'000'000;
  // UI thread: queues a key press or release. False, with nothing queued, when its key
  // words would not fit into the ring with those already on their way.
  bool queueEvent(TVMKeyEvent event);
  // UI thread: a character's key word. It joins the key-down still waiting for it, else it
  // comes as a key of its own (the scan code pressed and released; with no scan code, as
  // an Alt+keypad character comes, with Alt's release). False when it would not fit.
  bool queueWord(uint16_t keyWord, uint8_t scanCode);
  // Machine time now (any thread).
  int64_t machineNow() const { return FVMMainBoard != nullptr ? FVMMainBoard->FTime.now() : 0; }
  // Processor thread: machine time is `now`; puts the next scan code at port 60h when one
  // may come, and says when to look again.
  int64_t advanceTime(int64_t now);
  // Processor thread, for a board without firmware (tests): what the BIOS's INT 9 does for
  // every byte waiting, at once.
  void takeQueuedKeys();

  // Processor thread (and tests): puts a key word into the ring; false when full.
  bool putKey(uint16_t keyWord);
  uint8_t getShiftFlags() const;
  void setShiftFlags(uint8_t flags);
  void setKeyFlags(uint8_t flags);

  // The keyboard controller's counts, for the host's scripts (any thread): bytes the host
  // queued for port 60h so far, bytes the guest has read from port 60h so far (both only
  // grow), and key words queued that the BIOS has not yet put into the ring (or dropped).
  uint64_t bytesQueued() const { return FBytesQueued.load(std::memory_order_acquire); }
  uint64_t bytesRead() const { return FBytesRead.load(std::memory_order_acquire); }
  uint32_t wordsInFlight() const { return FWordsInFlight.load(std::memory_order_acquire); }
  // Whether another key word fits into the ring beside those on their way (any thread).
  bool hasRoomForWord() const { return ringWords() + wordsInFlight() < KeyRingBytes / 2 - 1; }

  bool isBufferEmpty() const;
  bool isBufferFull() const;
  // Processor thread: moves the head one slot on.
  void advanceHead();
  // UI thread: moves the tail one slot on (after the slot was written).
  void advanceTail();

  // The slot after p in the ring.
  static uint16_t nextSlot(uint16_t p);

  // A guest that checks for a key (01h/11h) and finds none, again and again with next to
  // nothing done in between, is waiting for one: after this many such checks in a row each
  // further empty check sleeps until the processor's attention byte is set, by a key, a
  // clock tick, a stop request or a debugger. Checks further apart than QuickCheckGap mean
  // that the guest works between them, and it runs on at full speed.
  static constexpr uint32_t QuickChecksBeforeSleep = 32;
  static constexpr TVMNanoseconds QuickCheckGapNs = 100'000;

  uint16_t* FHead = nullptr;
  uint16_t* FTail = nullptr;
  TVMKeyBoardInterface* FVMKeyBoardInterface = nullptr;
  // How often a read (00h/10h) found the ring empty and slept until the attention byte was
  // set; written by the processor thread, for other threads to see that the guest waits.
  std::atomic<uint32_t> FReadWaits{0};
  // How often an empty check (01h/11h) slept; likewise.
  std::atomic<uint32_t> FCheckSleeps{0};
  std::atomic<uint64_t> FBytesQueued{0};
  std::atomic<uint64_t> FBytesRead{0};
  std::atomic<uint32_t> FWordsInFlight{0};

 private:
  using TClock = std::chrono::steady_clock;
  // Key words in the ring now (any thread).
  uint32_t ringWords() const;
  // Whether the guest left the BIOS's INT 9 in place: then a key whose word would not fit
  // into a full ring waits, so that keys typed ahead are not lost; a program's own handler
  // gets its scan codes at once.
  bool biosKeyHandler() const;
  // Processor thread: IRQ1 is open and its handler runs.
  bool irqInService() const;
  // Processor thread: OUT to the commit port.
  void commit(uint8_t scanCode);
  // Processor thread: the latched event's words were never committed.
  void dropCommit();

  TVMInterruptController* FPIC = nullptr;
  // UI thread to processor thread.
  std::mutex FQueueLock;
  std::deque<TVMKeyEvent> FQueue;
  static constexpr size_t QueueLimit = 256;
  // Processor thread: the event whose bytes go out now, the byte at port 60h, and the
  // event whose last byte that is (committed by the BIOS at most once).
  TVMKeyEvent FSending;
  uint8_t FSent = 0;
  bool FHaveSending = false;
  uint8_t FOutput = 0;
  bool FOutputFull = false;
  TVMKeyEvent FLatched;
  bool FCommitPending = false;
  int64_t FNextByteAt = 0;
  TVMKeyBiosAction FAction = TVMKeyBiosAction::None;
  bool FTakingAtOnce = false;  // takeQueuedKeys: no interrupt for the bytes
  // Processor thread: an empty check, paced as QuickChecksBeforeSleep says.
  void paceEmptyCheck();

  // Processor thread: empty checks in a row, each soon after the one before, and when the
  // latest one returned to the guest.
  uint32_t FQuickChecks = 0;
  TVMNanoseconds FLastCheck = 0;  // machine time

  // The index words are shared with the other thread: always accessed through these views.
  std::atomic_ref<uint16_t> headWord() const { return std::atomic_ref<uint16_t>(*FHead); }
  std::atomic_ref<uint16_t> tailWord() const { return std::atomic_ref<uint16_t>(*FTail); }
};

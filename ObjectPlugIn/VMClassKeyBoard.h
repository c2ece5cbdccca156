// TVMKeyBoard: the keyboard device. Serves INT 16h from the BIOS key buffer in guest memory
// (0x41A head, 0x41C tail, 16 slots at 0x41E) that the UI thread fills through putKey.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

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

// Ports: the guest-side INT 16h handler's hook, and the keyboard controller's status.
constexpr uint16_t KeyServicePort = 0x16;
constexpr uint16_t KeyStatusPort = 0x64;
constexpr uint8_t KeyControllerStatus = 0x10;  // keyboard not inhibited, nothing waiting

class TVMKeyBoard : public TVMDevice, public TVMPortDevice {
 public:
  TVMKeyBoard();

  // Links keyboard and translator both ways.
  void setKeyBoardInterface(TVMKeyBoardInterface* keyBoardInterface);

  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;
  // IN 64h gives the controller status. OUT 16h runs the INT 16h service in AH for the
  // guest-side handler and puts its ZF into the caller's interrupt frame; the live flags
  // stay as they were.
  bool readPort(uint16_t port, uint8_t& value) override;
  void writePort(uint16_t port, uint8_t value) override;

  // UI thread: queues a key word and raises the keyboard interrupt; false when full.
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
  static constexpr std::chrono::microseconds QuickCheckGap{100};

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
  // Processor thread: an empty check, paced as QuickChecksBeforeSleep says.
  void paceEmptyCheck();

  // Processor thread: empty checks in a row, each soon after the one before, and when the
  // latest one returned to the guest.
  uint32_t FQuickChecks = 0;
  TClock::time_point FLastCheck{};

  // The index words are shared with the other thread: always accessed through these views.
  std::atomic_ref<uint16_t> headWord() const { return std::atomic_ref<uint16_t>(*FHead); }
  std::atomic_ref<uint16_t> tailWord() const { return std::atomic_ref<uint16_t>(*FTail); }
};

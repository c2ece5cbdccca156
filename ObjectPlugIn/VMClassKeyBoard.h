// TVMKeyBoard: the keyboard device. Serves INT 16h from the BIOS key buffer in guest memory
// (0x41A head, 0x41C tail, 16 slots at 0x41E) that the UI thread fills through putKey.
#pragma once

#include <atomic>
#include <cstdint>

#include "VMClassDevice.h"

class TVMKeyBoardInterface;

// BIOS data area addresses of the keyboard.
constexpr int32_t KeyShiftFlagsAddr = 0x417;
constexpr int32_t KeyKeyFlagsAddr = 0x418;
constexpr int32_t KeyHeadAddr = 0x41A;
constexpr int32_t KeyTailAddr = 0x41C;
constexpr uint16_t KeyRingStart = 0x41E;
constexpr uint16_t KeyRingLast = 0x43C;
constexpr uint16_t KeyRingBytes = 32;

class TVMKeyBoard : public TVMDevice {
 public:
  TVMKeyBoard();

  // Links keyboard and translator both ways.
  void setKeyBoardInterface(TVMKeyBoardInterface* keyBoardInterface);

  void initDevice() override;
  void getINTs(TArrINT& list) override;
  void serveINT(uint8_t vector) override;

  // UI thread: queues a key word and raises the keyboard interrupt; false when full.
  bool putKey(uint16_t keyWord);
  uint8_t getShiftFlags() const;
  void setShiftFlags(uint8_t flags);
  void setKeyFlags(uint8_t flags);

  bool isBufferEmpty() const;
  bool isBufferFull() const;
  // Processor thread: moves the head one slot on.
  void advanceHead();
  // UI thread: moves the tail one slot on (after the slot was written).
  void advanceTail();

  // The slot after p in the ring.
  static uint16_t nextSlot(uint16_t p);

  uint16_t* FHead = nullptr;
  uint16_t* FTail = nullptr;
  TVMKeyBoardInterface* FVMKeyBoardInterface = nullptr;

 private:
  // The index words are shared with the other thread: always accessed through these views.
  std::atomic_ref<uint16_t> headWord() const { return std::atomic_ref<uint16_t>(*FHead); }
  std::atomic_ref<uint16_t> tailWord() const { return std::atomic_ref<uint16_t>(*FTail); }
};

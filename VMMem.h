// Raw memory helpers: zero-filled blocks for guest memory and the disk image, and the
// shared view of guest memory that both threads use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// A zero-filled block of `size` bytes, or nullptr when it cannot be had. Release with freeBlock.
uint8_t* allocZeroed(size_t size);
void fillBytes(void* buffer, size_t count, uint8_t value);
void freeBlock(uint8_t* block);

// A guest byte, word or doubleword that the processor thread and the UI thread both use
// (keyboard ring and flags, tick count, video cells), seen through an atomic view. The
// address must be aligned for T.
template <typename T>
std::atomic_ref<T> sharedGuest(uint8_t* memory, int32_t address) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(memory + address));
}

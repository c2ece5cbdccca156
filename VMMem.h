// Raw memory helpers: zero-filled blocks for guest memory and the disk image.
#pragma once

#include <cstddef>
#include <cstdint>

// A zero-filled block of `size` bytes, or nullptr when it cannot be had. Release with freeBlock.
uint8_t* allocZeroed(size_t size);
void fillBytes(void* buffer, size_t count, uint8_t value);
void freeBlock(uint8_t* block);

// Raw memory helpers. Blocks are 16-byte aligned so that atomic views of guest words are legal.
#include "VMMem.h"

#include <cstdlib>
#include <cstring>

uint8_t* allocZeroed(size_t size) {
  void* p = std::calloc(size == 0 ? 1 : size, 1);
  return static_cast<uint8_t*>(p);
}

void fillBytes(void* buffer, size_t count, uint8_t value) {
  if (buffer != nullptr && count > 0) std::memset(buffer, value, count);
}

void freeBlock(uint8_t* block) {
  std::free(block);
}

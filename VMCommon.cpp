// String helpers shared by the machine's components.
#include "VMCommon.h"

#include <cstring>

std::string makeCharString(int32_t count, char ch) {
  // Tested before the cast, which would turn a negative count into a huge size.
  return count > 0 ? std::string(static_cast<size_t>(count), ch) : std::string();
}

std::string leftOfText(const char* text, int32_t count) {
  if (text == nullptr || count <= 0) return {};
  // Reads at most `count` bytes, so a longer text needs no terminator.
  size_t n = strnlen(text, static_cast<size_t>(count));
  return std::string(text, n);
}

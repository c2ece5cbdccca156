// Small shared types and string helpers used across the machine.
// TArrINT is the vector list a device hands to the main board when it is attached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TArrINT = std::vector<int32_t>;

// A string of `count` copies of `ch`; empty when count is zero or negative.
std::string makeCharString(int32_t count, char ch);

// The first `count` characters of a zero-terminated text (all of it when shorter).
std::string leftOfText(const char* text, int32_t count);

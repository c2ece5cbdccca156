// A small JSON reader for the conformance case files: objects, arrays, integers,
// strings, true/false/null. Enough for the recorded processor cases and metadata.json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TJsonValue {
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  Kind Type = Kind::Null;
  int64_t Number = 0;
  std::string Text;
  std::vector<TJsonValue> Items;
  std::vector<std::pair<std::string, TJsonValue>> Members;

  // The member with that key, or null when this is not an object or has no such key.
  const TJsonValue* find(std::string_view key) const;
  int64_t numberOr(std::string_view key, int64_t fallback) const;
};

// Parses a whole document; returns false (with a message) on malformed input.
bool parseJson(std::string_view text, TJsonValue& out, std::string& error);

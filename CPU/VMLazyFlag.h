// Lazily computed flags: the operation kinds an instruction records, the snapshot a
// pending flag is worked out from, and the rules that work each flag out. Pure functions,
// so they can be tested without a processor.
#pragma once

#include <cstddef>
#include <cstdint>

// Operation kinds recorded for lazily computed flags.
enum TVMOpKind : uint8_t {
  okAdd8 = 0,
  okAdd16 = 1,
  okSub8 = 2,
  okSub16 = 3,
  okAdcCarry8 = 4,
  okAdcCarry16 = 5,
  okSbbBorrow8 = 6,
  okSbbBorrow16 = 7,
  okOr8 = 14,
  okOr16 = 15,
  okAnd8 = 16,
  okAnd16 = 17,
  okXor8 = 18,
  okXor16 = 19,
  okCmp8 = 20,
  okCmp16 = 21,
  okAam = 22,
};

// The snapshot a pending flag is worked out from. The operand width is 8 or 16; the
// rules report any other width.
struct TVMLazyFlag {
  uint32_t Operand1 = 0;
  uint32_t Operand2 = 0;
  uint32_t Result = 0;
  uint8_t OpKind = 0;
  uint8_t bitLength = 0;
};
// storeSharedSnapshot writes the snapshot as two 8-byte words (the recording is on the
// hot path, and stores are what it costs): Operand1 with Operand2, and Result with
// OpKind and bitLength.
static_assert(offsetof(TVMLazyFlag, Operand2) == 4 && offsetof(TVMLazyFlag, Result) == 8 &&
              offsetof(TVMLazyFlag, OpKind) == 12 && offsetof(TVMLazyFlag, bitLength) == 13 &&
              sizeof(TVMLazyFlag) == 16);

namespace vmalu {

inline uint8_t parityOf(uint32_t v) {
  return static_cast<uint8_t>(!__builtin_parity(v & 0xFF));
}

// Rules that work a pending flag out from its snapshot. `ok` turns false for a kind or
// width the rule does not cover; the value is then 0.
inline bool isByteKind(uint8_t kind) {
  return (kind & 1) == 0;
}
inline uint32_t signOfKind(uint8_t kind) {
  return isByteKind(kind) ? 0x80u : 0x8000u;
}

// The kinds come in byte/word pairs (the word kind has bit 0 set); `kind | 1` names the
// pair. The rules test the pairs with compares rather than a switch, so that reading a
// flag inline in a handler costs no jump through a table.
inline bool isAddPair(uint8_t kind) {  // ADD, ADC with carry
  return (kind | 1) == okAdd16 || (kind | 1) == okAdcCarry16;
}
inline bool isSubPair(uint8_t kind) {  // SUB, SBB with borrow, CMP
  return (kind | 1) == okSub16 || (kind | 1) == okSbbBorrow16 || (kind | 1) == okCmp16;
}

inline uint8_t lazyOF(const TVMLazyFlag& s, bool& ok) {
  uint32_t sign = signOfKind(s.OpKind);
  if (isSubPair(s.OpKind)) return ((s.Operand1 ^ s.Operand2) & (s.Operand1 ^ s.Result) & sign) != 0;
  if (isAddPair(s.OpKind)) return ((s.Operand1 ^ s.Result) & (s.Operand2 ^ s.Result) & sign) != 0;
  ok = false;
  return 0;
}
inline uint8_t lazySF(const TVMLazyFlag& s, bool& ok) {
  if (s.bitLength == 8) return (s.Result >> 7) & 1;
  if (s.bitLength == 16) return (s.Result >> 15) & 1;
  ok = false;
  return 0;
}
inline uint8_t lazyZF(const TVMLazyFlag& s) {
  return s.Result == 0;
}
inline uint8_t lazyPF(const TVMLazyFlag& s) {
  return parityOf(s.Result);
}
inline uint8_t lazyAF(const TVMLazyFlag& s, bool& ok) {
  if (isAddPair(s.OpKind) || isSubPair(s.OpKind))
    return ((s.Operand1 ^ s.Operand2 ^ s.Result) >> 4) & 1;
  ok = false;
  return 0;
}
inline uint8_t lazyCF(const TVMLazyFlag& s, bool& ok) {
  uint8_t pair = s.OpKind | 1;
  if (pair == okSub16 || pair == okCmp16) return s.Operand1 < s.Operand2;
  if (pair == okAdd16) return s.Result < s.Operand1 || s.Result < s.Operand2;
  if (pair == okAdcCarry16) return s.Result <= s.Operand1;
  if (s.OpKind == okSbbBorrow8) return s.Operand1 < s.Result || s.Operand2 == 0xFF;
  if (s.OpKind == okSbbBorrow16) return s.Operand1 < s.Result || s.Operand2 == 0xFFFF;
  ok = false;
  return 0;
}

}  // namespace vmalu

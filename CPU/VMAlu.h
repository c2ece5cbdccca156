// Width-generic arithmetic of the 8086 core: operand loads and stores, and the shift,
// rotate, multiply and divide results. Everything here is a pure function, so it can be
// tested without a processor. The lazy-flag rules are in VMLazyFlag.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "CPU/VMClassCentreProcessorUnit.h"

namespace vmalu {

// Operands live at byte pointers into guest memory or the register file; words there are
// little-endian and may be unaligned.
template <typename T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
constexpr uint32_t Bits = sizeof(T) * 8;
template <typename T>
constexpr T SignBit = static_cast<T>(T(1) << (Bits<T> - 1));
template <typename T>
constexpr uint8_t kindOf(TVMOpKind byteKind) {
  return static_cast<uint8_t>(byteKind + (sizeof(T) == 2 ? 1 : 0));
}

// The eight two-operand operations, numbered as the immediate group's reg field.
enum TVMAluOp : uint8_t { aluAdd, aluOr, aluAdc, aluSbb, aluAnd, aluSub, aluXor, aluCmp };

// Shift and rotate by one. SHL/SHR/SAR also define SF, ZF and PF from the result.
enum TVMShiftOp : uint8_t { shROL, shROR, shRCL, shRCR, shSHL, shSHR, shUnhandled, shSAR };

template <typename T>
struct TVMShiftResult {
  T Value;
  uint8_t CF;
  uint8_t OF;
};

template <typename T>
inline TVMShiftResult<T> shiftOne(TVMShiftOp op, T x, uint8_t cf) {
  constexpr T msb = SignBit<T>;
  T r = x;
  uint8_t c = 0;
  switch (op) {
    case shROL:
      r = static_cast<T>((x << 1) | ((x & msb) ? 1 : 0));
      c = (x & msb) != 0;
      break;
    case shROR:
      r = static_cast<T>((x >> 1) | ((x & 1) ? msb : 0));
      c = x & 1;
      break;
    case shRCL:
      r = static_cast<T>((x << 1) | cf);
      c = (x & msb) != 0;
      break;
    case shRCR:
      r = static_cast<T>((x >> 1) | (cf ? msb : 0));
      c = x & 1;
      break;
    case shSHL:
      r = static_cast<T>(x << 1);
      c = (x & msb) != 0;
      break;
    case shSHR:
      r = static_cast<T>(x >> 1);
      c = x & 1;
      break;
    case shSAR:
      r = static_cast<T>((x >> 1) | (x & msb));
      c = x & 1;
      break;
    case shUnhandled: break;
  }
  uint8_t of = ((x ^ r) & msb) != 0;  // SAR never changes the sign bit, so OF is 0
  return {r, c, of};
}

// MUL and IMUL: the double-width product and whether its upper half carries information.
template <typename T>
struct TVMMulResult {
  T Low, High;
  uint8_t Overflow;  // CF = OF
};

template <typename T>
inline TVMMulResult<T> mulUnsigned(T a, T b) {
  uint32_t p = uint32_t(a) * uint32_t(b);
  T hi = static_cast<T>(p >> Bits<T>);
  return {static_cast<T>(p), hi, hi != 0};
}
template <typename T>
inline TVMMulResult<T> mulSigned(T a, T b) {
  using S = std::make_signed_t<T>;
  int32_t p = int32_t(S(a)) * int32_t(S(b));  // at most 2^30 in magnitude: no overflow
  T lo = static_cast<T>(p);
  T hi = static_cast<T>(uint32_t(p) >> Bits<T>);
  T ext = (lo & SignBit<T>) ? T(~T(0)) : T(0);
  return {lo, hi, hi != ext};
}

// DIV and IDIV by a non-zero divisor. The quotient is cut to the width (no divide error
// for an oversize quotient); the remainder fits anyway.
template <typename T>
struct TVMDivResult {
  T Quotient, Remainder;
};

template <typename T>
inline TVMDivResult<T> divUnsigned(uint32_t dividend, T divisor) {
  return {static_cast<T>(dividend / divisor), static_cast<T>(dividend % divisor)};
}
// IDIV works in 64-bit arithmetic, so the one quotient that 32 bits cannot hold
// (80000000h / FFFFh = 2^31) is formed exactly and cut like every other oversize
// quotient: AX = 0000h, DX = 0000h.
template <typename T>
inline TVMDivResult<T> divSigned(uint32_t dividend, T divisor) {
  using S = std::make_signed_t<T>;
  int64_t n = sizeof(T) == 1 ? int64_t(int16_t(uint16_t(dividend))) : int64_t(int32_t(dividend));
  int64_t d = S(divisor);
  return {static_cast<T>(static_cast<uint64_t>(n / d)),
          static_cast<T>(static_cast<uint64_t>(n % d))};
}

}  // namespace vmalu

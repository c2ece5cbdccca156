// String instructions with their repeat machinery: MOVS, CMPS, STOS, LODS, SCAS and the
// 80186's INS and OUTS, each REP run whole in one call.
#include "CPU/VMExecuteSlots.h"

using namespace vmexec;

void X::stepSIDI(TVMExecContext& k, uint16_t size) {
  stepSI(k, size);
  stepDI(k, size);
}

void X::stepSI(TVMExecContext& k, uint16_t size) {
  TVMRegister& r = k.R;
  r.si = static_cast<uint16_t>(k.C.getDF() ? r.si - size : r.si + size);
}

void X::stepDI(TVMExecContext& k, uint16_t size) {
  TVMRegister& r = k.R;
  r.di = static_cast<uint16_t>(k.C.getDF() ? r.di - size : r.di + size);
}

// Kinds: 1 MOVSB 2 MOVSW 3 CMPSB 4 CMPSW 5 STOSB 6 STOSW 7 LODSB 8 LODSW 9 SCASB 10 SCASW,
// and the 80186's 11 INSB 12 INSW 13 OUTSB 14 OUTSW.
template <int Kind>
void X::stringBody(TVMExecContext& k) {
  using T = std::conditional_t<Kind % 2 == 0, W, B>;
  constexpr uint16_t size = sizeof(T);
  TVMRegister& r = k.R;
  auto source = [&] { return k.Mem + dataSegOf(k) * 16 + r.si; };
  uint8_t* dest = k.Mem + r.es * 16 + r.di;
  if constexpr (Kind >= 11) {
    // Through the board's port table, a byte at a time as IN and OUT go. A port nobody
    // claimed reads as FFh, what a PC's data bus floats to.
    const TVMMainBoard* board = k.C.mainBoard();
    if constexpr (Kind <= 12) {
      uint8_t bytes[2] = {0xFF, 0xFF};
      for (uint16_t i = 0; i < size; ++i)
        (void)board->readPort(static_cast<uint16_t>(r.dx + i), bytes[i]);
      store<T>(dest, load<T>(bytes));
      stepDI(k, size);
    } else {
      const uint8_t* from = source();
      for (uint16_t i = 0; i < size; ++i)
        board->writePort(static_cast<uint16_t>(r.dx + i), from[i]);
      stepSI(k, size);
    }
  } else if constexpr (Kind <= 2) {
    store<T>(dest, load<T>(source()));
    stepSIDI(k, size);
  } else if constexpr (Kind <= 4) {
    alu<aluCmp, T>(k, source(), load<T>(dest));
    stepSIDI(k, size);
  } else if constexpr (Kind <= 6) {
    store<T>(dest, load<T>(acc(r)));
    stepDI(k, size);
  } else if constexpr (Kind <= 8) {
    store<T>(acc(r), load<T>(source()));
    stepSI(k, size);
  } else {
    alu<aluCmp, T>(k, acc(r), load<T>(dest));
    stepDI(k, size);
  }
}

template <int Kind>
void X::repeatWhileCX(TVMExecContext& k) {
  TVMRegister& r = k.R;
  while (r.cx != 0) {
    stringBody<Kind>(k);
    r.cx = static_cast<uint16_t>(r.cx - 1);
  }
}

template <int Kind>
void X::repeatWhileEqual(TVMExecContext& k) {
  TVMRegister& r = k.R;
  while (r.cx != 0) {
    stringBody<Kind>(k);
    r.cx = static_cast<uint16_t>(r.cx - 1);
    if (!k.C.getZF()) break;
  }
}

template <int Kind>
void X::repeatWhileNotEqual(TVMExecContext& k) {
  TVMRegister& r = k.R;
  while (r.cx != 0) {
    stringBody<Kind>(k);
    r.cx = static_cast<uint16_t>(r.cx - 1);
    if (k.C.getZF()) break;
  }
}

template <int Kind>
void X::runRepeat(TVMExecContext& k) {
  constexpr bool compares = Kind == 3 || Kind == 4 || Kind == 9 || Kind == 10;
  if (!compares)
    repeatWhileCX<Kind>(k);
  else if (k.RepPrefix == 0xF3)
    repeatWhileEqual<Kind>(k);
  else
    repeatWhileNotEqual<Kind>(k);
}

// Whole repetitions done at once where the result equals element-by-element execution:
// upward STOS and MOVS that stay inside their segments (MOVS only when the destination
// does not run into source bytes still to be read), and CMPS/SCAS, which compare without
// recording and then record the flags of the last comparison only. Returns false when
// the plain loop must run.
template <int Kind>
bool X::repeatFast(TVMExecContext& k) {
  using T = std::conditional_t<Kind % 2 == 0, W, B>;
  constexpr uint32_t size = sizeof(T);
  TVMRegister& r = k.R;
  uint32_t cx = r.cx;
  if (cx == 0) return true;
  if constexpr (Kind == 5 || Kind == 6 || Kind == 1 || Kind == 2) {
    uint32_t bytes = cx * size;
    if (k.C.getDF() || r.di + bytes > 0x10000) return false;
    uint8_t* dest = k.Mem + r.es * 16 + r.di;
    if constexpr (Kind >= 5) {
      if constexpr (size == 1)
        std::memset(dest, r.al, bytes);
      else
        for (uint32_t i = 0; i < bytes; i += 2) store<W>(dest + i, r.ax);
    } else {
      if (r.si + bytes > 0x10000) return false;
      const uint8_t* source = k.Mem + dataSegOf(k) * 16 + r.si;
      if (dest > source && dest < source + bytes) return false;  // the copy would feed itself
      std::memmove(dest, source, bytes);
      r.si = static_cast<uint16_t>(r.si + bytes);
    }
    r.di = static_cast<uint16_t>(r.di + bytes);
    r.cx = 0;
    return true;
  } else if constexpr (Kind == 3 || Kind == 4 || Kind == 9 || Kind == 10) {
    constexpr bool scas = Kind >= 9;
    uint16_t delta = static_cast<uint16_t>(k.C.getDF() ? -size : size);
    bool whileEqual = k.RepPrefix == 0xF3;
    uint32_t srcBase = scas ? 0 : dataSegOf(k) * 16u, dstBase = r.es * 16u;
    uint16_t si = r.si, di = r.di;
    T a, b;
    if constexpr (!scas) {
      // REPE CMPS going up inside both segments (a copy verified, a name looked up): the
      // first byte that differs, found eight bytes at a time, ends it.
      const uint32_t bytes = cx * size;
      if (whileEqual && !k.C.getDF() && si + bytes <= 0x10000 && di + bytes <= 0x10000) {
        const uint8_t* p = k.Mem + srcBase + si;
        const uint8_t* q = k.Mem + dstBase + di;
        uint32_t same = 0;
        for (uint64_t x, y; same + 8 <= bytes; same += 8) {
          std::memcpy(&x, p + same, 8), std::memcpy(&y, q + same, 8);
          if (x != y) break;
        }
        while (same < bytes && p[same] == q[same]) ++same;
        // Elements compared: up to and with the one that differs.
        const uint32_t ran = same == bytes ? cx : same / size + 1;
        a = load<T>(p + (ran - 1) * size), b = load<T>(q + (ran - 1) * size);
        r.si = static_cast<uint16_t>(si + ran * size),
        r.di = static_cast<uint16_t>(di + ran * size);
        r.cx = static_cast<uint16_t>(cx - ran);
        alu<aluCmp, T>(k, reinterpret_cast<uint8_t*>(&a), b);
        return true;
      }
    }
    do {
      a = scas ? load<T>(acc(r)) : load<T>(k.Mem + srcBase + si);
      b = load<T>(k.Mem + dstBase + di);
      if (!scas) si = static_cast<uint16_t>(si + delta);
      di = static_cast<uint16_t>(di + delta);
      --cx;
    } while (cx != 0 && (a == b) == whileEqual);
    r.si = si, r.di = di, r.cx = static_cast<uint16_t>(cx);
    alu<aluCmp, T>(k, reinterpret_cast<uint8_t*>(&a), b);
    return true;
  } else {
    return false;
  }
}

namespace {
// The opcode of each kind.
template <int Kind>
constexpr uint8_t StringOpcode = Kind <= 4    ? 0xA3 + Kind
                                 : Kind <= 10 ? 0xA5 + Kind
                                              : 0x6C + (Kind - 11);
static_assert(StringOpcode<1> == 0xA4 && StringOpcode<4> == 0xA7 && StringOpcode<5> == 0xAA &&
              StringOpcode<10> == 0xAF && StringOpcode<11> == 0x6C && StringOpcode<14> == 0x6F);
}  // namespace

template <int Kind>
void X::opString(TVMExecContext& k) {
  if (k.RepPrefix == 0) {
    stringBody<Kind>(k);
    return;
  }
  setRepeat(Kind, &X::stringBody<Kind>);
  const uint16_t before = k.R.cx;
  if (!repeatFast<Kind>(k)) runRepeat<Kind>(k);
  k.C.addCycles(static_cast<uint16_t>(before - k.R.cx) * repetitionClocks(StringOpcode<Kind>));
}

void TVMExecuteCodeBlock::bindString(bool is186) {
  X& t = *this;
  set<0xA4, &X::opString<1>>(t);   // MOVSB
  set<0xA5, &X::opString<2>>(t);   // MOVSW
  set<0xA6, &X::opString<3>>(t);   // CMPSB
  set<0xA7, &X::opString<4>>(t);   // CMPSW
  set<0xAA, &X::opString<5>>(t);   // STOSB
  set<0xAB, &X::opString<6>>(t);   // STOSW
  set<0xAC, &X::opString<7>>(t);   // LODSB
  set<0xAD, &X::opString<8>>(t);   // LODSW
  set<0xAE, &X::opString<9>>(t);   // SCASB
  set<0xAF, &X::opString<10>>(t);  // SCASW
  if (!is186) return;
  set<0x6C, &X::opString<11>>(t);  // INSB
  set<0x6D, &X::opString<12>>(t);  // INSW
  set<0x6E, &X::opString<13>>(t);  // OUTSB
  set<0x6F, &X::opString<14>>(t);  // OUTSW
}

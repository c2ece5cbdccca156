# Generates VMFont8x8.h, the 8x8 glyphs that graphics modes draw with, from the 8x16 glyphs of
# ObjectPlugIn/VMFont8x16.h (themselves from Debian's VGA console fonts): each pair of pixel
# rows becomes one row, a pixel set where either row has it, so one-line strokes survive.
# Run at build time:  cmake -DIN=<VMFont8x16.h> -DOUT=<VMFont8x8.h> -P make_font8x8.cmake
if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DIN=VMFont8x16.h -DOUT=VMFont8x8.h -P make_font8x8.cmake")
endif()

file(STRINGS "${IN}" rows REGEX "^    {0x")
list(LENGTH rows count)
if(NOT count EQUAL 256)
  message(FATAL_ERROR "${IN}: ${count} glyph rows, expected 256")
endif()

set(hexdigits 0 1 2 3 4 5 6 7 8 9 A B C D E F)
set(body "")
foreach(row IN LISTS rows)
  string(REGEX MATCHALL "0x[0-9A-Fa-f][0-9A-Fa-f]" bytes "${row}")
  list(LENGTH bytes n)
  if(NOT n EQUAL 16)
    message(FATAL_ERROR "${IN}: a glyph with ${n} rows: ${row}")
  endif()
  string(REGEX MATCH "//.*$" comment "${row}")
  set(out "")
  foreach(i RANGE 0 14 2)
    math(EXPR j "${i} + 1")
    list(GET bytes ${i} upper)
    list(GET bytes ${j} lower)
    math(EXPR merged "${upper} | ${lower}")
    math(EXPR high "${merged} >> 4")
    math(EXPR low "${merged} & 15")
    list(GET hexdigits ${high} h)
    list(GET hexdigits ${low} l)
    list(APPEND out "0x${h}${l}")
  endforeach()
  list(JOIN out ", " joined)
  string(APPEND body "    {${joined}},  ${comment}\n")
endforeach()

file(WRITE "${OUT}.tmp"
"// The 8x8 glyphs of the 256 code page 437 characters that graphics modes draw, one byte per
// pixel row (bit 7 is the leftmost pixel). Generated at build time by
// tools/fonts/make_font8x8.cmake from VMFont8x16.h; do not edit.
#pragma once

#include <cstdint>

constexpr int32_t VGAGlyph8Size = 8;

// clang-format off
inline constexpr uint8_t VGAFont8x8[256][8] = {
${body}};
// clang-format on
")
# Rewritten only when different, so that a rebuild does not recompile what includes it.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

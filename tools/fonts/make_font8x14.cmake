# Generates VMFont8x14.h, the 8x14 glyphs of the 350-line graphics modes, from the 8x16 glyphs of
# ObjectPlugIn/VMFont8x16.h by dropping pixel rows 0 and 15. Those two rows are blank in nearly
# every glyph. Where they are not, they repeat the row next to them (box drawing, blocks and
# shades, which then still reach the cell's edges), or hold the top line of an accent on a few
# capitals (^, Å, É, Ñ), the only pixels lost. Every other row is kept as it is, so the glyphs
# keep their shapes and the baseline of the 8x16 ones.
# Run at build time:  cmake -DIN=<VMFont8x16.h> -DOUT=<VMFont8x14.h> -P make_font8x14.cmake
if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DIN=VMFont8x16.h -DOUT=VMFont8x14.h -P make_font8x14.cmake")
endif()

file(STRINGS "${IN}" rows REGEX "^    {0x")
list(LENGTH rows count)
if(NOT count EQUAL 256)
  message(FATAL_ERROR "${IN}: ${count} glyph rows, expected 256")
endif()

set(body "")
foreach(row IN LISTS rows)
  string(REGEX MATCHALL "0x[0-9A-Fa-f][0-9A-Fa-f]" bytes "${row}")
  list(LENGTH bytes n)
  if(NOT n EQUAL 16)
    message(FATAL_ERROR "${IN}: a glyph with ${n} rows: ${row}")
  endif()
  string(REGEX MATCH "//.*$" comment "${row}")
  list(SUBLIST bytes 1 14 kept)
  list(JOIN kept ", " joined)
  string(APPEND body "    {${joined}},  ${comment}\n")
endforeach()

file(WRITE "${OUT}.tmp"
"// The 8x14 glyphs of the 256 code page 437 characters that the 350-line graphics modes draw, one
// byte per pixel row (bit 7 is the leftmost pixel). Generated at build time by
// tools/fonts/make_font8x14.cmake from VMFont8x16.h; do not edit.
#pragma once

#include <cstdint>

constexpr int32_t VGAGlyph14Height = 14;

// clang-format off
inline constexpr uint8_t VGAFont8x14[256][14] = {
${body}};
// clang-format on
")
# Rewritten only when different, so that a rebuild does not recompile what includes it.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

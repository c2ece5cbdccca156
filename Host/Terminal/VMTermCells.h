// How one guest text cell looks in a terminal: the sixteen screen colours as terminal colour
// numbers (sixteen, or the nearest of eight), monochrome attributes, and ASCII stand-ins for
// the CP437 glyphs when the terminal cannot show Unicode; and for graphics modes, any colour
// as a terminal colour of some depth and the frame's fit in cells. Pure logic, header-only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "ObjectPlugIn/VMClassScreen.h"

// Terminal colour numbers in ANSI order, as curses numbers them (COLOR_BLACK = 0 ...
// COLOR_WHITE = 7; 8 to 15 the bright forms).
enum class TVMAnsiColor : uint8_t { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };

struct TVMRgb {
  int Red, Green, Blue;
};

// The window's palette entry (index = the attribute's colour number) as red, green, blue.
constexpr TVMRgb vmPaletteRgb(int pcColor) {
  const uint32_t rgb = VGAPalette[static_cast<size_t>(pcColor & 15)];
  return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
          static_cast<int>(rgb & 0xFF)};
}

// What the eight basic terminal colours usually look like (xterm's defaults), to find the
// nearest one for a palette entry.
constexpr std::array<TVMRgb, 8> VMTermAnsi8 = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
}};

// Palette index (0..15) to a terminal colour of sixteen: the PC's order (blue, green, cyan,
// red ...) rearranged to ANSI's, intensity kept as the bright half.
constexpr int vmTermColor16(int pcColor) {
  constexpr int PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return PcToAnsi[pcColor & 7] + (pcColor & 8);
}

// Palette index (0..15) to the nearest terminal colour of eight. Nearness weighs colour
// difference twice as much as brightness difference (in luma and two chroma axes), so that
// grey goes to white rather than to a dim yellow that is as close in plain RGB.
constexpr int vmTermColor8(int pcColor) {
  struct TYcc {
    long Y, Cb, Cr;  // times 1000
  };
  constexpr auto ycc = [](TVMRgb c) {
    const long y = 299L * c.Red + 587L * c.Green + 114L * c.Blue;
    return TYcc{y, 564L * (c.Blue * 1000L - y) / 1000, 713L * (c.Red * 1000L - y) / 1000};
  };
  const TYcc c = ycc(vmPaletteRgb(pcColor));
  int best = 0;
  long long bestDistance = -1;
  for (int i = 0; i < 8; ++i) {
    const TYcc a = ycc(VMTermAnsi8[static_cast<size_t>(i)]);
    const long long dy = c.Y - a.Y, db = c.Cb - a.Cb, dr = c.Cr - a.Cr;
    const long long d = dy * dy + 2 * (db * db + dr * dr);
    if (bestDistance < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// Foreground and background terminal colours of an attribute byte. The low four bits are
// the foreground, bits 4 to 6 the background; bit 7 changes nothing.
struct TVMTermColors {
  int Foreground;
  int Background;
  bool operator==(const TVMTermColors&) const = default;
};
constexpr TVMTermColors vmTermColors(uint8_t attribute, bool sixteen) {
  const int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
  if (sixteen) return {vmTermColor16(fg), vmTermColor16(bg)};
  return {vmTermColor8(fg), vmTermColor8(bg)};
}

// Without colours: reverse video where the background is lighter than the foreground
// (black on grey), bold for the bright foregrounds on a dark background.
struct TVMTermMono {
  bool Reverse;
  bool Bold;
  bool operator==(const TVMTermMono&) const = default;
};
constexpr int vmTermLuma(int pcColor) {
  const TVMRgb c = vmPaletteRgb(pcColor);
  return (c.Red * 299 + c.Green * 587 + c.Blue * 114) / 1000;
}
constexpr TVMTermMono vmTermMono(uint8_t attribute) {
  const int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
  const bool reverse = vmTermLuma(bg) > vmTermLuma(fg);
  return {reverse, !reverse && fg >= 8};
}

// A printable ASCII character (20h..7Eh) that stands for a CP437 byte where the terminal
// cannot show Unicode: letters without accents, lines as - | + =, blocks as #, 00h blank.
constexpr char vmCp437Ascii(uint8_t ch) {
  constexpr char Low[] = " oo*****#o#mfdd*><|!PS_|^v><L-^v";  // 00h..1Fh
  constexpr char High[] =                                     // 80h..FFh
      "CueaaaaceeeiiiAA"                                      // 80h
      "EaAooouuyOUcLYPf"                                      // 90h
      "aiounNao?--%%!<>"                                      // A0h
      "###|++++++|+++++"                                      // B0h box drawing
      "++++-++++++++=++"                                      // C0h
      "+++++++++++#####"                                      // D0h
      "aBGpSsutFTOd8fen"                                      // E0h Greek and maths
      "=+><()/~o..vn2# ";                                     // F0h
  static_assert(sizeof(Low) == 33 && sizeof(High) == 129);
  if (ch < 0x20) return Low[ch];
  if (ch == 0x7F) return '^';  // house
  if (ch < 0x80) return static_cast<char>(ch);
  return High[ch - 0x80];
}

// ---- Graphics modes: two frame pixels a cell, the upper half block in two colours ----------

// What a terminal can show: 8 or 16 basic colours, xterm's 256, or any 24-bit colour.
enum class TVMTermDepth { Colors8, Colors16, Colors256, Direct };

// xterm's bright eight, for the nearest of sixteen.
constexpr std::array<TVMRgb, 8> VMTermAnsiBright = {{
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

constexpr long vmTermDistance(TVMRgb a, TVMRgb b) {
  const long dr = a.Red - b.Red, dg = a.Green - b.Green, db = a.Blue - b.Blue;
  return dr * dr + dg * dg + db * db;
}

// A 0x00RRGGBB colour as a terminal colour number: the value itself in direct colour (the
// RGB convention of ncurses' direct-colour terminals); in 256 colours the nearest of xterm's
// 6 x 6 x 6 cube (16-231) and grey ramp (232-255); otherwise the nearest basic colour.
constexpr int vmTermColorOf(uint32_t rgb, TVMTermDepth depth) {
  const TVMRgb c{static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                 static_cast<int>(rgb & 0xFF)};
  if (depth == TVMTermDepth::Direct) return static_cast<int>(rgb & 0xFFFFFF);
  if (depth == TVMTermDepth::Colors256) {
    constexpr int Levels[6] = {0, 95, 135, 175, 215, 255};
    const auto nearestLevel = [&](int v) {
      int best = 0;
      for (int i = 1; i < 6; ++i)
        if ((v - Levels[i]) * (v - Levels[i]) < (v - Levels[best]) * (v - Levels[best])) best = i;
      return best;
    };
    const int r = nearestLevel(c.Red), g = nearestLevel(c.Green), b = nearestLevel(c.Blue);
    const TVMRgb cube{Levels[r], Levels[g], Levels[b]};
    const int average = (c.Red + c.Green + c.Blue) / 3;
    const int step = average < 8 ? 0 : average > 238 ? 23 : (average - 8 + 5) / 10;
    const int level = 8 + 10 * step;
    const TVMRgb grey{level, level, level};
    if (vmTermDistance(c, grey) < vmTermDistance(c, cube)) return 232 + step;
    return 16 + 36 * r + 6 * g + b;
  }
  // Among the basic colours, nearness weighs colour difference twice as much as brightness,
  // as for the text colours, so that grey does not go to a dim yellow.
  constexpr auto ycc = [](TVMRgb v) {
    const long y = 299L * v.Red + 587L * v.Green + 114L * v.Blue;
    return std::array<long, 3>{y, 564L * (v.Blue * 1000L - y) / 1000,
                               713L * (v.Red * 1000L - y) / 1000};
  };
  const std::array<long, 3> want = ycc(c);
  int best = 0;
  long long bestDistance = -1;
  const int count = depth == TVMTermDepth::Colors16 ? 16 : 8;
  for (int i = 0; i < count; ++i) {
    const TVMRgb basic =
        i < 8 ? VMTermAnsi8[static_cast<size_t>(i)] : VMTermAnsiBright[static_cast<size_t>(i - 8)];
    const std::array<long, 3> have = ycc(basic);
    const long long dy = want[0] - have[0], db = want[1] - have[1], dr = want[2] - have[2];
    const long long d = dy * dy + 2 * (db * db + dr * dr);
    if (bestDistance < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// The largest size in cells, within columns x rows, that shows a frame of frameWidth x
// frameHeight pixels (its show size) in its shape: a cell is about twice as high as wide and
// holds two pixels, one above the other.
struct TVMTermFit {
  int Columns;
  int Rows;
  bool operator==(const TVMTermFit&) const = default;
};
constexpr TVMTermFit vmTermFitFrame(int columns, int rows, int frameWidth, int frameHeight) {
  if (columns <= 0 || rows <= 0 || frameWidth <= 0 || frameHeight <= 0) return {0, 0};
  // Pixel rows = 2 x cell rows; width : pixel rows = frameWidth : frameHeight.
  long width = columns;
  if (width * frameHeight > 2L * rows * frameWidth) width = 2L * rows * frameWidth / frameHeight;
  const long height = std::max(1L, (width * frameHeight / frameWidth + 1) / 2);
  return {static_cast<int>(std::max(1L, width)), static_cast<int>(std::min<long>(rows, height))};
}

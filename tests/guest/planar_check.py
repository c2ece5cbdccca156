#!/usr/bin/env python3
"""Checks a headless screenshot of planar.asm in one mode against the picture computed here
from the program's definition (its header comment), not from the card's registers: the
colour of every pixel, at the size the window shows the mode (640 x 400 for the 200-line
modes, every pixel doubled in height and in 320-pixel modes in width too).

Usage: planar_check.py MODE SCREEN.png FONT_DIR...
MODE is 0D, 0E, 0F, 10, 11 or 12; the FONT_DIRs hold VMFont8x8.h, VMFont8x14.h and
VMFont8x16.h between them (the glyphs of "Hi")."""
import os
import re
import struct
import sys
import zlib

SIZES = {0x0D: (320, 200, 8), 0x0E: (640, 200, 8), 0x0F: (640, 350, 14), 0x10: (640, 350, 14),
         0x11: (640, 480, 16), 0x12: (640, 480, 16)}
# The 16 colours of the 16-colour modes as the default palette shows them.
EGA = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
       0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF]


def read_png(path):
    """An 8-bit RGB PNG with filter 0 on every row, as the headless program writes it."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG file")
    at, idat, width, height = 8, b"", 0, 0
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if (depth, colour) != (8, 2):
                raise SystemExit(f"{path}: not 8-bit RGB")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    rows = []
    for y in range(height):
        row = raw[y * (1 + 3 * width):(y + 1) * (1 + 3 * width)]
        if row[0] != 0:
            raise SystemExit(f"{path}: row {y} uses filter {row[0]}")
        rows.append([row[1 + 3 * x] << 16 | row[2 + 3 * x] << 8 | row[3 + 3 * x]
                     for x in range(width)])
    return width, height, rows


def glyph(font_dirs, height, ch):
    name = f"VMFont8x{height}.h"
    paths = [os.path.join(d, name) for d in font_dirs if os.path.exists(os.path.join(d, name))]
    if not paths:
        raise SystemExit(f"{name} is in none of {font_dirs}")
    text = open(paths[0]).read()
    rows = re.findall(r"^\s*\{(0x[^}]*)\},", text, re.M)
    if len(rows) != 256:
        raise SystemExit(f"VMFont8x{height}.h: {len(rows)} glyphs")
    return [int(b, 16) for b in rows[ord(ch)].split(",")]


def picture(mode, font_dirs):
    """Colour indexes of the memory lines 0 to H + glyph height - 1, as the program draws."""
    w, h, gh = SIZES[mode]
    b = w // 8
    lines = [[0] * w for _ in range(h + gh)]
    registers = mode not in (0x0F, 0x11)
    if registers:
        for y in range(h):                                    # A
            for x in range(w):
                lines[y][x] = (x // 8) * 16 // b
        for y in range(h // 8, h // 4):
            for x in range(b // 8 * 8, (b // 8 + b // 8) * 8):  # B
                lines[y][x] = 14
            for x in range(b // 2 * 8, (b // 2 + b // 8) * 8):  # C
                c = lines[y][x] | 1
                lines[y][x] = c | 4 if x % 8 < 4 else c & ~4
            for x in range(3 * b // 4 * 8, (3 * b // 4 + b // 8) * 8):  # D
                lines[y][x] ^= 15
        for y in range(h // 2, 3 * h // 4):                   # E
            lines[y][y - h // 2 + w // 4] = 15
        for y in range(h // 2, 5 * h // 8):                   # F
            for x in range(b // 8 * 8, (b // 8 + b // 8) * 8):
                lines[y][x] = 14
        for y in range(h - 8, h - 4):                         # G
            for x in range(w - 8, w):
                lines[y][x] = 10
        lines[h - 2][1] = 12                                  # H
        lines[h - 2][2] = 13
    for i, ch in enumerate("Hi"):                             # I
        rows = glyph(font_dirs, gh, ch)
        for y in range(gh):
            for x in range(8):
                on = rows[y] & (0x80 >> x)
                lines[gh + y][8 + 8 * i + x] = 15 if on else 0
    if registers:                                             # K
        lines = lines[gh:] + [[0] * w for _ in range(gh)]
    return lines[:h]


def main():
    mode = int(sys.argv[1], 16)
    width, height, shot = read_png(sys.argv[2])
    w, h, _ = SIZES[mode]
    expected = picture(mode, sys.argv[3:])
    show_h = 400 if h == 200 else h
    if (width, height) != (640, show_h):
        raise SystemExit(f"screenshot is {width} x {height}, expected 640 x {show_h}")
    sx, sy = 640 // w, show_h // h
    colours = list(EGA)
    colours[14] = 0x00FFFF                                    # J
    bad = []
    for y in range(show_h):
        for x in range(640):
            index = expected[y // sy][x // sx]
            got = shot[y][x]
            if mode in (0x0F, 0x11):  # two colours: what is on is not black
                ok = (got != 0) == (index != 0)
            else:
                ok = got == colours[index]
            if not ok:
                bad.append((x, y, index, got))
    if bad:
        for x, y, index, got in bad[:10]:
            print(f"pixel ({x}, {y}): expected colour {index}, got {got:06X}")
        raise SystemExit(f"{len(bad)} pixels differ")
    print("picture ok")


if __name__ == "__main__":
    main()

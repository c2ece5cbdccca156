#!/usr/bin/env python3
# Compares the Windows window's client area (a binary PPM from vuvuve-winprobe) with the Linux
# renderer's picture of the same screen (a PNG from vuvuve --headless --screenshot), cell by
# cell of 10x16 pixels. The cursor blinks, so one cell, the cursor's, may differ.
"""Usage: compare_screens.py WINDOW.ppm LINUX.png"""

import struct
import sys
import zlib

CELL_W, CELL_H = 10, 16


def read_png(path):
    """8-bit RGB, filter type 0 on every row: what the program writes."""
    data, pos, idat = open(path, "rb").read(), 8, b""
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", chunk[:8])
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + size
    raw, stride = zlib.decompress(idat), width * 3 + 1
    return width, height, b"".join(raw[y * stride + 1:(y + 1) * stride] for y in range(height))


def read_ppm(path):
    magic, size, maxval, pixels = open(path, "rb").read().split(b"\n", 3)
    if magic != b"P6" or maxval != b"255":
        sys.exit(f"{path}: not an 8-bit binary PPM")
    width, height = map(int, size.split())
    return width, height, pixels


def main():
    window, linux = read_ppm(sys.argv[1]), read_png(sys.argv[2])
    if window[:2] != linux[:2]:
        sys.exit(f"sizes differ: window {window[0]}x{window[1]}, Linux {linux[0]}x{linux[1]}")
    width = window[0]
    cells = set()
    for i in range(0, len(linux[2]), 3):
        if window[2][i:i + 3] != linux[2][i:i + 3]:
            pixel = i // 3
            cells.add(((pixel % width) // CELL_W, (pixel // width) // CELL_H))
    if len(cells) > 1:
        sys.exit(f"{len(cells)} cells differ (column, row): {sorted(cells)[:20]}")
    print(f"screens match ({len(cells)} cell differs: the cursor)" if cells else "screens match")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# Checks a screenshot of the window's client area in a graphics mode against the headless
# program's screenshot of the same frame: inside the given rectangle every pixel is the frame's
# nearest pixel, scaled as the windows scale (frame column (x - left) * frame width / width, row
# likewise), and every pixel outside it is black.
"""Usage: frame_check.py SHOT.ppm FRAME.png LEFT TOP WIDTH HEIGHT

SHOT.ppm is a binary PPM (P6) of the client area, FRAME.png what vuvuve --headless wrote."""

import struct
import sys
import zlib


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
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    (sw, sh, shot), (fw, fh, frame) = read_ppm(sys.argv[1]), read_png(sys.argv[2])
    left, top, width, height = map(int, sys.argv[3:7])
    if left < 0 or top < 0 or left + width > sw or top + height > sh:
        sys.exit(f"the rectangle {width}x{height}+{left}+{top} is not inside {sw}x{sh}")
    # Row by row: the frame row's pixels at the client columns that show them, black around.
    columns = [(x * fw // width) * 3 for x in range(width)]
    scaled = {}
    wrong = []
    for y in range(sh):
        got = shot[y * sw * 3:(y + 1) * sw * 3]
        if top <= y < top + height:
            fy = (y - top) * fh // height
            if fy not in scaled:
                source = frame[fy * fw * 3:(fy + 1) * fw * 3]
                scaled[fy] = b"".join(source[c:c + 3] for c in columns)
            want = b"\0" * (3 * left) + scaled[fy] + b"\0" * (3 * (sw - left - width))
        else:
            want = b"\0" * (3 * sw)
        if got != want:
            wrong += [(x, y, got[3 * x:3 * x + 3].hex(), want[3 * x:3 * x + 3].hex())
                      for x in range(sw) if got[3 * x:3 * x + 3] != want[3 * x:3 * x + 3]]
    if wrong:
        sys.exit(f"{len(wrong)} of {sw * sh} pixels differ (x, y, got, expected): {wrong[:8]}")
    print(f"frame {fw}x{fh} shown at {width}x{height}+{left}+{top} in {sw}x{sh}")


if __name__ == "__main__":
    main()

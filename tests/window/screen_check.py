#!/usr/bin/env python3
# Reads the guest's text screen back from a screenshot of the window: each 10x16 cell is matched
# against the built-in font's glyphs, giving its character and its two colours. Checks text and
# colours at given places, or prints the whole screen.
"""Usage: screen_check.py SHOT.ppm FONT.h [--print] [--colour-bar ROW] [ROW|COL|TEXT[|FG[|BG]] ...]

SHOT.ppm is a binary PPM (P6) whose top-left 800x400 pixels are the window's client area.
FG and BG are RRGGBB in hex. Exits 1 with the reasons when something does not match.
"""

import argparse
import re
import sys

CELL_W, CELL_H, COLUMNS, ROWS = 10, 16, 80, 25
# The sixteen text colours, as the palette table gives them.
PALETTE = [0x000000, 0x0000FF, 0x008000, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xB8860B, 0xD3D3D3,
           0x808080, 0xADD8E6, 0x90EE90, 0xE0FFFF, 0xFF6347, 0xFF66B7, 0xFFFF00, 0xFFFFFF]


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maxval; comments start with '#'
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:]


def read_font(path):
    """{8x16 bit rows: code} for every glyph of the generated header; printable ASCII first."""
    rows = re.findall(r"\{((?:0x[0-9A-F]{2}, ){15}0x[0-9A-F]{2})\},\s*// ([0-9A-F]{2})h",
                      open(path, encoding="ascii").read())
    if len(rows) != 256:
        sys.exit(f"{path}: found {len(rows)} glyphs, not 256")
    glyphs = {int(code, 16): tuple(int(b, 16) for b in row.split(", ")) for row, code in rows}
    order = list(range(0x20, 0x7F)) + [c for c in range(256) if not 0x20 <= c < 0x7F]
    table = {}
    for code in order:
        table.setdefault(glyphs[code], code)
    return table


def decode(width, height, pixels, font):
    """[[(code or None, fg, bg)] * COLUMNS] * ROWS; a one-colour cell reads as a space."""
    if width < COLUMNS * CELL_W or height < ROWS * CELL_H:
        sys.exit(f"screenshot is {width}x{height}, smaller than the 800x400 page")

    def at(x, y):
        i = (y * width + x) * 3
        return (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]

    screen = []
    for row in range(ROWS):
        cells = []
        for col in range(COLUMNS):
            x0, y0 = col * CELL_W, row * CELL_H
            bg = at(x0 + 9, y0 + 15)  # bottom-right corner: background in every glyph used here
            rows = []
            colours = {bg}
            for y in range(CELL_H):
                bits = 0
                for x in range(8):
                    c = at(x0 + x, y0 + y)
                    colours.add(c)
                    if c != bg:
                        bits |= 0x80 >> x
                rows.append(bits)
            if len(colours) == 1:
                cells.append((0x20, None, bg))
            elif len(colours) == 2:
                fg = (colours - {bg}).pop()
                cells.append((font.get(tuple(rows)), fg, bg))
            else:
                cells.append((None, None, bg))  # more than two colours: the cursor, say
        screen.append(cells)
    return screen


def text_of(cells):
    return "".join(chr(c) if c is not None and 0x20 <= c < 0x7F else "?" for c, _, _ in cells)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("shot")
    parser.add_argument("font")
    parser.add_argument("--print", action="store_true")
    parser.add_argument("--colour-bar", type=int, metavar="ROW")
    parser.add_argument("expect", nargs="*")
    args = parser.parse_intermixed_args()
    screen = decode(*read_ppm(args.shot), read_font(args.font))
    if args.print:
        for row in screen:
            print(text_of(row).rstrip())
    problems = []
    for expectation in args.expect:
        parts = expectation.split("|")
        row, col, text = int(parts[0]), int(parts[1]), parts[2]
        fg = int(parts[3], 16) if len(parts) > 3 else None
        bg = int(parts[4], 16) if len(parts) > 4 else None
        cells = screen[row][col:col + len(text)]
        if text_of(cells) != text:
            problems.append(f"row {row} col {col}: {text_of(cells)!r}, expected {text!r}")
            continue
        for i, (code, cfg, cbg) in enumerate(cells):
            if fg is not None and code != 0x20 and cfg != fg:
                problems.append(f"row {row} col {col + i}: foreground {cfg:06X}, expected {fg:06X}")
            if bg is not None and cbg != bg:
                problems.append(f"row {row} col {col + i}: background {cbg:06X}, expected {bg:06X}")
    if args.colour_bar is not None:
        for i, colour in enumerate(PALETTE):
            _, _, shown = screen[args.colour_bar][i]
            if shown != colour:
                problems.append(f"colour bar {i}: {shown:06X}, expected {colour:06X}")
    for p in problems:
        print("screen_check:", p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

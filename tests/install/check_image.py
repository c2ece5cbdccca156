#!/usr/bin/env python3
"""Checks a diskette image after the writer guest was killed, sector by sector: every sector
outside the writer's range is as it was; every sector inside it is either as it was or one
whole sector as the writer makes it ("VW", its own number, a round, the byte pattern).
Prints the number of written sectors and the highest round; exit status 1 on a bad sector.
With --at-least R, every sector of the writer's must hold round R or a later one (a run that
stopped cleanly after its screen showed "DONE R" lost nothing).
Usage: check_image.py ORIGINAL IMAGE [--at-least R]"""
import struct
import sys

SECTOR = 512
FIRST, LAST = 108, 179  # the writer's sectors (writer_boot.asm)


def writer_sector(number, data):
    """The round of a whole sector as the writer writes sector `number`, or None."""
    if data[:2] != b"VW":
        return None
    lba, round_ = struct.unpack_from("<HI", data, 2)
    if lba != number:
        return None
    for i in range(8, SECTOR):
        if data[i] != (number + round_ + i) & 0xFF:
            return None
    return round_


def main():
    original = open(sys.argv[1], "rb").read()
    image = open(sys.argv[2], "rb").read()
    if len(image) != len(original):
        print(f"image is {len(image)} bytes, was {len(original)}")
        return 1
    bad, written, rounds = [], 0, []
    for n in range(len(image) // SECTOR):
        now = image[n * SECTOR:(n + 1) * SECTOR]
        before = original[n * SECTOR:(n + 1) * SECTOR]
        if now == before:
            continue
        round_ = writer_sector(n, now) if FIRST <= n <= LAST else None
        if round_ is None:
            bad.append(n)
        else:
            written += 1
            rounds.append(round_)
    if bad:
        print(f"bad sectors: {bad[:20]}{' ...' if len(bad) > 20 else ''}")
        return 1
    print(f"written={written} round={max(rounds) if rounds else 0}")
    if len(sys.argv) > 4 and sys.argv[3] == "--at-least":
        at_least = int(sys.argv[4], 0)
        missing = LAST - FIRST + 1 - written
        older = sum(1 for r in rounds if r < at_least)
        if missing or older:
            print(f"round {at_least} was whole, but {missing} sectors are unwritten and "
                  f"{older} hold an older round")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks a --wav recording of tune.asm: a 16-bit mono 44.1 kHz file whose sound, cut into
pieces where its pitch changes, is a 1000 Hz tone, the notes 262, 330, 392 and 523 Hz,
silence, and a 1000 Hz square wave of 1-bit sound, each pitch within 1 % of 1193182 / count.
The 1-bit sound is as exact as the timer interrupt that paces the program's flips: on the
host clock, a busy host makes the program late, so with --host only the pieces that the
timer's counter 2 plays (the tone, the tune, the silence after it) are checked.

Usage: sound_check.py FILE.wav [--host]"""
import math
import struct
import sys
import wave

WINDOW = 0.05  # seconds a pitch is measured over


def crossings(samples, rate):
    """The times of the rising zero crossings, between samples by linear interpolation."""
    times = []
    for i in range(1, len(samples)):
        a, b = samples[i - 1], samples[i]
        if a < 0 <= b:
            times.append((i - 1 + a / (a - b)) / rate)
    return times


def main():
    w = wave.open(sys.argv[1])
    failures = []
    if (w.getframerate(), w.getnchannels(), w.getsampwidth()) != (44100, 1, 2):
        failures.append("not 16-bit mono at 44100 Hz: %r" %
                        ((w.getframerate(), w.getnchannels(), w.getsampwidth()),))
    rate, n = w.getframerate(), w.getnframes()
    samples = struct.unpack("<%dh" % n, w.readframes(n))
    # The pieces: runs of windows of one pitch (within 3 %), or of silence.
    step = int(WINDOW * rate)
    pieces = []  # [pitch or 0, start s, end s]
    for start in range(0, n - step, step):
        part = samples[start:start + step]
        rms = math.sqrt(sum(x * x for x in part) / step)
        ups = crossings(part, rate)
        pitch = (len(ups) - 1) / (ups[-1] - ups[0]) if rms > 500 and len(ups) > 2 else 0
        if pieces and ((pitch == 0 and pieces[-1][0] == 0) or
                       (pitch and pieces[-1][0] and abs(pitch / pieces[-1][0] - 1) < 0.03)):
            pieces[-1][2] = (start + step) / rate
        else:
            pieces.append([pitch, start / rate, (start + step) / rate])
    # A piece is measured over its whole length but its first and last windows, where the
    # pitch changes.
    heard = []
    for pitch, begin, end in pieces:
        if end - begin < 3 * WINDOW:
            continue
        a, b = int((begin + WINDOW) * rate), int((end - WINDOW) * rate)
        if pitch == 0:
            heard.append(0)
            continue
        ups = crossings(samples[a:b], rate)
        heard.append((len(ups) - 1) / (ups[-1] - ups[0]))
    print("pieces:", ", ".join("%.1f Hz" % f if f else "silence" for f in heard))
    host = len(sys.argv) > 2 and sys.argv[2] == "--host"
    want = [1193182 / 1193, 1193182 / 4554, 1193182 / 3615, 1193182 / 3044, 1193182 / 2281, 0,
            1193182 / 597 / 2, 0]  # the last: the run's --wait after the sound
    if host:
        heard, want = heard[:6], want[:6]
    if len(heard) != len(want) or any(
            (h == 0) != (f == 0) or (f and abs(h / f - 1) > 0.01) for h, f in zip(heard, want)):
        failures.append("expected " + ", ".join("%.1f Hz" % f if f else "silence" for f in want))
    # No click at the end: the file ends in silence.
    if any(abs(x) > 50 for x in samples[-100:]):
        failures.append("the recording does not end in silence")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

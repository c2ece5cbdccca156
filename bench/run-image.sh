#!/usr/bin/env bash
# Runs one boot image of the speed workload headless, for the peer-comparison script:
#   bench.py measure --custom vuvuve HLT "/path/to/bench/run-image.sh {image}" N
# Options after the image go to the program (--engine interp, say).
# The image becomes DOS.bin beside the build's BIOSData/, and the run ends when the
# workload's result line for its iteration count is on screen. The count is taken from
# the run directory's name (bench.py runs in <name>-<N>/), else from the file name.
set -euo pipefail
image="$(realpath "$1")"
build="${VUVUVE_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
n="$( (basename "$(dirname "$image")"; basename "$image") | grep -oE '[0-9]+' | tail -2 | head -1 || true)"
[ -n "$n" ] || { echo "run-image.sh: no iteration count in $image" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$image" "$work/DOS.bin"
ln -s "$build/run/BIOSData" "$work/BIOSData"
line="$(printf 'N=%08X' "$n")"
cd "$work"
"$build/vuvuve" --headless "${@:2}" --timeout 3600 --until "$line" --screen | head -1

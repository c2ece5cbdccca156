#!/usr/bin/env bash
# The EGA/VGA 16-colour modes as programs draw in them (planar.asm), headless: in each of
# modes 0Dh, 0Eh, 0Fh, 10h, 11h and 12h the program draws through the card's registers and
# the BIOS, --screen names the mode, and the screenshot equals, pixel for pixel, the picture
# planar_check.py computes from the program's definition.
# Usage: planar_test.sh VUVUVE NASM RUN_DIR FONT_DIR...
set -u
VUVUVE=$1
NASM=$2
RUN_DIR=$3
shift 3
FONT_DIRS=("$@")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp -r "$RUN_DIR/BIOSData" "$WORK/"
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}
declare -A names=(
  [0D]="graphics mode 0Dh, 320 x 200, 16 colours"
  [0E]="graphics mode 0Eh, 640 x 200, 16 colours"
  [0F]="graphics mode 0Fh, 640 x 350, monochrome"
  [10]="graphics mode 10h, 640 x 350, 16 colours"
  [11]="graphics mode 11h, 640 x 480, 2 colours"
  [12]="graphics mode 12h, 640 x 480, 16 colours")
for mode in 0D 0E 0F 10 11 12; do
  img="$WORK/planar$mode.img"
  "$NASM" -f bin -O0 -w+all -Werror -DMODE=0x$mode -o "$img" "$HERE/planar.asm" ||
    { fail "mode $mode: nasm"; continue; }
  truncate -s 1474560 "$img"
  out=$(cd "$WORK" && timeout 60 "$VUVUVE" --headless --timeout 30 --until Hi --screen \
    --screenshot "shot$mode.png" "planar$mode.img" 2>"$WORK/err$mode")
  status=$?
  [ "$status" -eq 0 ] || { fail "mode $mode: status $status; $(cat "$WORK/err$mode")"; continue; }
  first=$(printf '%s\n' "$out" | head -n 1)
  [ "$first" = "[${names[$mode]}]" ] || fail "mode $mode: --screen printed \"$first\""
  python3 "$HERE/planar_check.py" "$mode" "$WORK/shot$mode.png" "${FONT_DIRS[@]}" ||
    fail "mode $mode: the screenshot differs"
done
[ "$failures" -eq 0 ] || exit 1
echo "PASS"

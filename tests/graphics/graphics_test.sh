#!/usr/bin/env bash
# End-to-end graphics test of `vuvuve --headless`: each picture.asm variant draws its test
# picture; --screen must name the mode and show the text drawn, and the --screenshot must equal
# the computed picture.
# Then retrace.asm animates 70 frames on port 3DAh and must report about a second of ticks.
# Usage: graphics_test.sh VUVUVE NASM CHECK SOURCE_DIR WORK_DIR RUN_DIR
set -uo pipefail

vuvuve="$1" nasm="$2" check="$3" src="$4" work="$5" run="$6"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A run directory holding boot sector $2 assembled with flags $3..., empty BIOS images.
make_run() {
  local dir="$1" source="$2"
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir/BIOSData"
  "$nasm" -f bin -O0 -w+all -Werror "$@" -o "$dir/DOS.bin" "$source" || return 1
  truncate -s 1474560 "$dir/DOS.bin"
  truncate -s 1280 "$dir/BIOSData/VirtualBIOS_INT.bin"
  truncate -s 1024 "$dir/BIOSData/VirtualBios_0xf0000.bin"
  # The timer and keyboard vectors (8, 9) at F000:0000: the scan code read and its key
  # committed (as the BIOS does), end of interrupt, return.
  printf '\x00\x00\x00\xf0\x00\x00\x00\xf0' |
    dd of="$dir/BIOSData/VirtualBIOS_INT.bin" bs=1 seek=32 conv=notrunc 2>/dev/null
  printf '\x50\xe4\x60\xe6\xb2\xb0\x20\xe6\x20\x58\xcf' |
    dd of="$dir/BIOSData/VirtualBios_0xf0000.bin" bs=1 conv=notrunc 2>/dev/null
}

declare -A names=(
  [4]="graphics mode 04h, 320 x 200, 4 colours"
  [5]="graphics mode 05h, 320 x 200, 4 colours"
  [6]="graphics mode 06h, 640 x 200, 2 colours"
  [13]="graphics mode 13h, 320 x 200, 256 colours")
for picture in 4 5 6 13; do
  flag="-DPICTURE=$picture"
  [ "$picture" = 13 ] && flag="-DPICTURE=0x13"
  dir="$work/picture$picture"
  make_run "$dir" "$src/picture.asm" "$flag" || { fail "picture $picture: nasm"; continue; }
  # "Hi" is drawn last, and --until reads it from the glyphs in graphics memory.
  out=$("$vuvuve" --headless --dir "$dir" --timeout 20 --until Hi --screen \
        --screenshot "$dir/screen.png" 2>"$dir/stderr")
  status=$?
  [ "$status" = 0 ] || fail "picture $picture: exit status $status: $(cat "$dir/stderr")"
  # The mode's name, then its 25 glyph rows, "Hi" in glyph row 1 (the picture around it reads
  # as whatever glyphs its cells match, the solid ones as blocks).
  [ "$(head -1 <<<"$out")" = "[${names[$picture]}]" ] && [ "$(wc -l <<<"$out")" = 26 ] &&
    sed -n 3p <<<"$out" | grep -q '^.Hi' ||
    fail "picture $picture: --screen printed \"$out\""
  "$check" "$picture" "$dir/screen.png" || fail "picture $picture: screenshot differs"
done

# 70 frames at 70 a second take a second: 18 clock ticks. Far fewer means the retrace bit
# did not wait; a hang would end in the timeout.
dir="$work/retrace"
# The ticks are the BIOS's: its INT 8 handler counts them.
if make_run "$dir" "$src/retrace.asm" && cp "$run"/BIOSData/*.bin "$dir/BIOSData/"; then
  out=$("$vuvuve" --headless --dir "$dir" --timeout 20 --until DONE --screen 2>"$dir/stderr")
  status=$?
  [ "$status" = 0 ] || fail "retrace: exit status $status: $(cat "$dir/stderr")"
  ticks=$(printf '%s\n' "$out" | sed -n 's/^FRAMES 70 TICKS \([0-9]*\) DONE.*/\1/p')
  if [ -z "$ticks" ]; then
    fail "retrace: no result line in: $out"
  elif [ "$ticks" -lt 12 ] || [ "$ticks" -gt 90 ]; then
    fail "retrace: 70 frames took $ticks ticks, expected about 18"
  else
    echo "retrace: 70 frames in $ticks ticks"
  fi
else
  fail "retrace: nasm"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "graphics end-to-end: all passed"

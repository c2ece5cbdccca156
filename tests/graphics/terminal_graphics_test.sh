#!/usr/bin/env bash
# The terminal front end in a graphics mode, under tmux: picture.asm's mode 13h picture must
# show as upper half blocks in 256 colours, scaled to the pane, with the mode on the status
# line; the border (DAC entry 255, FF8200h) as xterm colour 208 along the top. Then frames of
# 640 x 480 and 640 x 350 fit the pane in their shape.
# Usage: terminal_graphics_test.sh VUVUVE NASM SOURCE_DIR WORK_DIR
set -uo pipefail

vuvuve="$(realpath "$1")" nasm="$2" src="$3" work="$(realpath -m "$4")"
sock="vuvuve-gfx-term-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

dir="$work/terminal"
rm -rf "$dir"
mkdir -p "$dir/BIOSData"
"$nasm" -f bin -O0 -DPICTURE=0x13 -o "$dir/DOS.bin" "$src/picture.asm" || exit 1
truncate -s 1474560 "$dir/DOS.bin"
truncate -s 1280 "$dir/BIOSData/VirtualBIOS_INT.bin"
truncate -s 1024 "$dir/BIOSData/VirtualBios_0xf0000.bin"
# The timer and keyboard vectors (8, 9) at F000:0000: the scan code read and its key
# committed (as the BIOS does), end of interrupt, return.
printf '\x00\x00\x00\xf0\x00\x00\x00\xf0' |
  dd of="$dir/BIOSData/VirtualBIOS_INT.bin" bs=1 seek=32 conv=notrunc 2>/dev/null
printf '\x50\xe4\x60\xe6\xb2\xb0\x20\xe6\x20\x58\xcf' |
  dd of="$dir/BIOSData/VirtualBios_0xf0000.bin" bs=1 conv=notrunc 2>/dev/null

tm new-session -d -s gfx -x 80 -y 24 -c "$dir" \
  "env TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 \"$vuvuve\" --terminal; sleep 600"
shown=""
for _ in $(seq 100); do
  shown=$(tm capture-pane -p -t gfx)
  grep -q "graphics mode 13h" <<<"$shown" && break
  sleep 0.1
done
sleep 0.5  # the picture is drawn on the next repaint
shown=$(tm capture-pane -p -t gfx)
escaped=$(tm capture-pane -p -e -t gfx)

grep -q "graphics mode 13h, 320 x 200, 256 colours" <<<"$shown" ||
  fail "the status line does not name the mode: $(tail -1 <<<"$shown")"
# 80 x 23 cells for a 640 x 400 frame: 73 columns by 23 rows of half blocks.
blocks=$(head -23 <<<"$shown" | grep -o "▀" | wc -l)
[ "$blocks" -eq $((73 * 23)) ] || fail "$blocks half blocks, expected 73 x 23 = $((73 * 23))"
[ "$(head -1 <<<"$shown" | grep -o "▀" | wc -l)" -eq 73 ] || fail "the first row is not 73 blocks wide"
colours=$(grep -oE '38;5;[0-9]+' <<<"$escaped" | sort -u | wc -l)
[ "$colours" -ge 60 ] || fail "only $colours foreground colours of the 256"
head -1 <<<"$escaped" | grep -q '38;5;208' || fail "the top border is not colour 208"

tm send-keys -t gfx C-]

# Frames of other sizes fit the pane in their own shape: tests/window/frame.asm shows mode 12h
# (640 x 480: 61 x 23 cells) and, after a key, mode 10h (640 x 350: 80 x 22 cells).
framedir="$work/terminal-frame"
rm -rf "$framedir"
mkdir -p "$framedir"
cp -r "$dir/BIOSData" "$framedir/"
"$nasm" -f bin -o "$framedir/DOS.bin" "$src/../window/frame.asm" || exit 1
truncate -s 1474560 "$framedir/DOS.bin"
tm new-session -d -s frame -x 80 -y 24 -c "$framedir" \
  "env TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 \"$vuvuve\" --terminal; sleep 600"
# frame_fits MODE COLUMNS ROWS: the status line names MODE and the frame is COLUMNS x ROWS
# half blocks from the top-left, within 10 s.
frame_fits() {
  local blocks="" first="" rest=""
  for _ in $(seq 100); do
    shown=$(tm capture-pane -p -t frame)
    blocks=$(head -23 <<<"$shown" | grep -o "▀" | wc -l)
    first=$(head -1 <<<"$shown" | grep -o "▀" | wc -l)
    rest=$(sed -n "$(($3 + 1)),23p" <<<"$shown" | grep -o "▀" | wc -l)
    grep -q "graphics mode $1" <<<"$(tail -1 <<<"$shown")" && [ "$blocks" -eq $(($2 * $3)) ] &&
      [ "$first" -eq "$2" ] && [ "$rest" -eq 0 ] && return 0
    sleep 0.1
  done
  fail "mode $1: $blocks half blocks, $first in the first row, $rest below the frame;" \
    "expected $2 x $3: $(tail -1 <<<"$shown")"
}
frame_fits "12h, 640 x 480" 61 23
tm send-keys -t frame x
frame_fits "10h, 640 x 350" 80 22
colours=$(tm capture-pane -p -e -t frame | grep -oE '38;5;[0-9]+' | sort -u | wc -l)
[ "$colours" -ge 16 ] || fail "mode 10h: $colours foreground colours for the 16 bars"
tm send-keys -t frame C-]

if [ "$failures" -ne 0 ]; then
  printf '%s\n' "$shown"
  echo "$failures failure(s)"
  exit 1
fi
echo "terminal graphics: all passed"

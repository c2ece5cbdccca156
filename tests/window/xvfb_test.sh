#!/bin/bash
# The program in a real window: starts Xvfb, runs vuvuve on the keyecho boot sector, types into
# the window with xdotool, reads the screen back from screenshots, raises a "Tips" box from the
# processor thread, drops diskette images on the window (XDND, as a file manager does: into A:,
# with Shift into B:, refused in a "Tips" box when the machine cannot take them), and closes the
# window the way a window manager does, expecting exit code 0. The title names what each drive
# holds. A second run with --speed and --fdb names the speed in the title too and switches it
# with F12. A third, of a graphics guest, checks the frame's size and its scaling against
# headless screenshots.
# Usage: xvfb_test.sh PATH/TO/vuvuve WORK_DIR
set -u

VUVUVE=$(realpath "$1")
WORK=$2
HERE=$(cd "$(dirname "$0")" && pwd)
FONT=$HERE/../../ObjectPlugIn/VMFont8x16.h

XVFB_PID=
VM_PID=
fail() {
  echo "xvfb_test: FAIL: $*" >&2
  [ -f "$WORK/vuvuve.log" ] && sed 's/^/  vuvuve: /' "$WORK/vuvuve.log" >&2
  exit 1
}
cleanup() {
  [ -n "$VM_PID" ] && kill "$VM_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
}
trap cleanup EXIT

# Retries a command for up to $1 tenths of a second.
retry() {
  local tries=$1
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The guest: keyecho as the boot sector of a blank 1.44 MB diskette, and the two BIOS images:
# a vector table whose timer and keyboard vectors (8, 9) point at F000:0000, which ends the
# interrupt and returns.
rm -rf "$WORK" && mkdir -p "$WORK/run/BIOSData" || fail "cannot make $WORK"
nasm -f bin "$HERE/keyecho.asm" -o "$WORK/run/DOS.bin" || fail "nasm"
truncate -s 1474560 "$WORK/run/DOS.bin"
python3 - "$WORK/run/BIOSData" <<'EOF' || fail "BIOS images"
import sys
table = bytearray(1280)
table[8 * 4:8 * 4 + 8] = bytes([0x00, 0x00, 0x00, 0xF0]) * 2  # timer and keyboard
open(sys.argv[1] + "/VirtualBIOS_INT.bin", "wb").write(table)
# push ax; in al,60h; out 0B2h,al (the key's scan code read and its key committed, as the
# BIOS does); mov al,20h; out 20h,al (EOI); pop ax; iret
handler = bytes([0x50, 0xE4, 0x60, 0xE6, 0xB2, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF])
open(sys.argv[1] + "/VirtualBios_0xf0000.bin", "wb").write(handler + bytes(1024 - len(handler)))
EOF

# A free display number.
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { DISPLAY_NUMBER=$n; break; }
done
[ -n "${DISPLAY_NUMBER:-}" ] || fail "no free X display"
export DISPLAY=:$DISPLAY_NUMBER
# -noreset: the server does not start over when the last client leaves, as it does between two
# runs of the program, where a loaded host could have the next run find no display.
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
retry 50 xdotool getdisplaygeometry || fail "Xvfb did not start"

(cd "$WORK/run" && exec "$VUVUVE") >"$WORK/vuvuve.log" 2>&1 &
VM_PID=$!
# Prints the id of the first window with this exact title; fails while there is none.
window_id() {
  xwininfo -root -tree | awk -v name="\"$1\": " 'index($0, name) { print $1; exit }' | grep .
}
# A loaded machine (the test suite runs in parallel) may take a while to map the window.
TITLE="VUVuve - A: DOS.bin"
retry 300 window_id "$TITLE" || fail "no window titled '$TITLE'"

# Client area 800 x 400 at the top-left corner, once the guest is back in 80 columns. (SDL may
# replace its first X window while it sets up, so the id is looked up again each time.)
geometry() {
  local id
  id=$(window_id "$1") || return 1
  xwininfo -id "$id" 2>/dev/null | awk '/Absolute upper-left X/ {x = $NF}
    /Absolute upper-left Y/ {y = $NF} /Width/ {w = $NF} /Height/ {h = $NF}
    END {print x, y, w, h}'
}
retry 50 eval '[ "$(geometry "$TITLE")" = "0 0 800 400" ]' ||
  fail "window geometry $(geometry "$TITLE"), expected 0 0 800 400"
WID=$(window_id "$TITLE")

shot() {
  import -window root -crop 800x400+0+0 -depth 8 "ppm:$WORK/$1.ppm" &&
    convert "$WORK/$1.ppm" "$WORK/$1.png"
}
check() { python3 "$HERE/screen_check.py" "$WORK/$1.ppm" "$FONT" "${@:2}"; }

# The title and the colour bar are up.
retry 50 eval 'shot start && check start "0|1|VUVUVE WINDOW TEST|ffffff|0000ff"' ||
  { check start --print >&2; fail "title not shown"; }
check start --colour-bar 1 "2|0|Typed:|ffff00|000000" || fail "colours of the start screen"

# Keys typed into the window reach the guest as the PC's key words; without --speed F12 too.
xdotool windowfocus --sync "$WID" && xdotool mousemove 400 200
xdotool type --delay 60 'aB'
xdotool key --delay 60 Escape F1 shift+F1 ctrl+F1 alt+F1 ctrl+c alt+x Up Down Insert Delete \
  Return F10 alt+F4 F12
WORDS='1E61 3042 0100 011B 3B00 5400 5E00 6800 2E03 2E03 2D00 4800 5000 1C0D 4400 6B00'
retry 50 eval 'shot keys && check keys "2|0|Typed: aB|ffff00|000000" "4|0|$WORDS|90ee90|000000" \
  "5|0|5800|90ee90|000000"' || { check keys --print >&2; fail "key words"; }
kill -0 "$VM_PID" 2>/dev/null || fail "Alt+F4 or F10 ended the program"

# 'q' makes the guest ask for a video mode the card lacks: a "Tips" box from the processor
# thread, while the window keeps repainting: the cursor block after "Typed: aBq" (row 2,
# column 10, scan lines 6 and 7) keeps blinking.
xdotool type 'q'
retry 100 window_id Tips || fail "no Tips box"
BOX=$(window_id Tips)
cursor_seen=0
blank_seen=0
for i in $(seq 1 40); do
  import -window root -crop 10x16+100+32 -depth 8 "ppm:$WORK/cursor.ppm"
  case $(convert "$WORK/cursor.ppm" -crop 1x1+5+15 -format '%[hex:p{0,0}]' info:) in
  FFFFFF*) cursor_seen=1 ;;
  000000*) blank_seen=1 ;;
  esac
  [ $cursor_seen = 1 ] && [ $blank_seen = 1 ] && break
  sleep 0.03
done
[ $cursor_seen = 1 ] && [ $blank_seen = 1 ] ||
  fail "the window stopped repainting under the Tips box"
shot tips
xdotool windowfocus --sync "$BOX" && xdotool key Return
retry 50 eval '! window_id Tips' || python3 "$HERE/xclose.py" "$BOX"
retry 50 eval '! window_id Tips' || fail "Tips box did not close"

# drop [--shift] TITLE FILE...: drops the files on the window titled TITLE; with --shift, Shift
# is put down first, and stays down until the caller has seen what the drop did.
drop() {
  local id
  if [ "$1" = --shift ]; then
    shift
    xdotool windowfocus --sync "$(window_id "$1")" && xdotool keydown shift || fail "drop: Shift"
  fi
  id=$(window_id "$1") || fail "drop: no window titled '$1'"
  python3 "$HERE/xdnd_drop.py" "$id" "${@:2}" || fail "drop on '$1': the window took no drop"
}
# refused TITLE TEXT: a drop was refused with TEXT on standard error and in a Tips box, which is
# dismissed; the window still has TITLE.
refused() {
  retry 100 grep -qF -- "$2" "$WORK/vuvuve.log" || fail "no \"$2\" for a refused drop"
  retry 100 window_id Tips || fail "no Tips box for a refused drop ($2)"
  python3 "$HERE/xclose.py" "$(window_id Tips)"
  retry 50 eval '! window_id Tips' || fail "the Tips box of a refused drop did not close"
  window_id "$1" >/dev/null || fail "after a refused drop the title is not '$1'"
}
# A diskette image dropped goes into A:; with Shift B:, which this machine does not have.
truncate -s 1474560 "$WORK/game.img" "$WORK/other.img"
drop "$TITLE" "$WORK/game.img"
retry 50 window_id "VUVuve - A: game.img" || fail "the drop did not put game.img in A:"
drop --shift "VUVuve - A: game.img" "$WORK/other.img"
refused "VUVuve - A: game.img" "\"$WORK/other.img\" was not inserted: Shift drops an image into drive B:"
xdotool keyup shift
kill -0 "$VM_PID" 2>/dev/null || fail "a refused drop ended the program"
WID=$(window_id "VUVuve - A: game.img")

# Closing the window ends the program with exit code 0.
close_window() {
  python3 "$HERE/xclose.py" "$1" || fail "close request"
  for ((i = 0; i < 100; i++)); do kill -0 "$VM_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$VM_PID" 2>/dev/null && fail "still running 10 s after the close request"
  wait "$VM_PID"
  local rc=$?
  VM_PID=
  [ $rc = 0 ] || fail "exit code $rc"
}
close_window "$WID"

# With --speed the title names it after the drives, and F12 switches between it and max, each
# press at once, without reaching the guest: the first key word the guest sees is the 'a' typed
# after. With --fdb a drop with Shift goes into B:; a drop of two files is refused.
truncate -s 1474560 "$WORK/b.img"
(cd "$WORK/run" && exec "$VUVUVE" --speed 4.77 --fdb ../b.img) >"$WORK/vuvuve.log" 2>&1 &
VM_PID=$!
PACED="VUVuve - A: DOS.bin  B: b.img | 4.77 MHz"
retry 300 window_id "$PACED" || fail "no window titled '$PACED'"
retry 50 eval '[ "$(geometry "$PACED")" = "0 0 800 400" ] && shot paced &&
  check paced "2|0|Typed:|ffff00|000000"' || fail "the guest did not start at 4.77 MHz"
xdotool windowfocus --sync "$(window_id "$PACED")" && xdotool key F12
retry 50 window_id "VUVuve - A: DOS.bin  B: b.img | max" ||
  fail "F12 did not switch the title to 'VUVuve - A: DOS.bin  B: b.img | max'"
xdotool key F12
retry 50 window_id "$PACED" || fail "a second F12 did not switch back to 4.77 MHz"
xdotool type 'a'
retry 50 eval 'shot paced-keys && check paced-keys "2|0|Typed: a|ffff00|000000" \
  "4|0|1E61      |90ee90|000000"' || { check paced-keys --print >&2; fail "F12 reached the guest"; }
drop --shift "$PACED" "$WORK/other.img"
PACED="VUVuve - A: DOS.bin  B: other.img | 4.77 MHz"
retry 50 window_id "$PACED" || fail "the drop with Shift did not put other.img in B:"
xdotool keyup shift
drop "$PACED" "$WORK/game.img" "$WORK/b.img"
refused "$PACED" "one diskette image at a time: 2 files were dropped, and drive A: keeps \"DOS.bin\""
close_window "$(window_id "$PACED")"

# A graphics guest (frame.asm): each mode set makes the client area the frame's show size, the
# window shows the picture the headless program's screenshot has, and a window made another size
# shows the frame scaled in its shape, black bars beside it.
mkdir -p "$WORK/frame" && cp -r "$WORK/run/BIOSData" "$WORK/frame/" &&
  nasm -f bin "$HERE/frame.asm" -o "$WORK/frame/DOS.bin" || fail "nasm frame.asm"
truncate -s 1474560 "$WORK/frame/DOS.bin"
"$VUVUVE" --headless --dir "$WORK/frame" --timeout 60 --until 'FRAME 12' \
  --screenshot "$WORK/f12.png" --keys x --until 'FRAME 10' --screenshot "$WORK/f10.png" \
  >/dev/null 2>"$WORK/frame-headless.log" || fail "headless screenshots of frame.asm"
(cd "$WORK/frame" && exec "$VUVUVE") >"$WORK/vuvuve.log" 2>&1 &
VM_PID=$!
retry 300 window_id "$TITLE" || fail "no window for frame.asm"
retry 50 eval '[ "$(geometry "$TITLE")" = "0 0 640 480" ]' ||
  fail "mode 12h: window geometry $(geometry "$TITLE"), expected 0 0 640 480"
FID=$(window_id "$TITLE")
# frame SHOT WxH FRAME LEFT TOP WIDTH HEIGHT: the client area shows FRAME at that rectangle.
frame() {
  import -window root -crop "$2+0+0" -depth 8 "ppm:$WORK/$1.ppm" &&
    python3 "$HERE/frame_check.py" "$WORK/$1.ppm" "$WORK/$3.png" "${@:4}"
}
retry 50 frame f12-window 640x480 f12 0 0 640 480 ||
  { frame f12-window 640x480 f12 0 0 640 480 >&2; fail "mode 12h: not the screenshot's picture"; }
# Wider: bars left and right; higher: above and below; larger in its shape: scaled up.
for size in "800 480 80 0 640 480" "640 600 0 60 640 480" "960 720 0 0 960 720"; do
  set -- $size
  xdotool windowsize "$FID" "$1" "$2"
  retry 50 frame "f12-$1x$2" "$1x$2" f12 "$3" "$4" "$5" "$6" ||
    { frame "f12-$1x$2" "$1x$2" f12 "$3" "$4" "$5" "$6" >&2; fail "mode 12h in $1 x $2"; }
done
# The guest's next mode set sizes the client area again, to 640 x 350.
xdotool windowfocus --sync "$FID" && xdotool key x
retry 50 eval '[ "$(geometry "$TITLE")" = "0 0 640 350" ]' ||
  fail "mode 10h: window geometry $(geometry "$TITLE"), expected 0 0 640 350"
retry 50 frame f10-window 640x350 f10 0 0 640 350 ||
  { frame f10-window 640x350 f10 0 0 640 350 >&2; fail "mode 10h: not the screenshot's picture"; }
close_window "$FID"
echo "xvfb_test: PASS (screenshots in $WORK)"

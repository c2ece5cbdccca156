#!/usr/bin/env bash
# The Windows build under Wine: the machine monitor headless, printing to the console it was
# started from; the window under Xvfb (title, client area, keys typed with xdotool reaching
# the guest, its picture against the Linux renderer's picture of the same screen, graphics
# frames sized and scaled in their shape, diskette images dropped on it (XDND, which Wine turns
# into WM_DROPFILES) into A: or with Shift into B: as its title shows, a drop refused in a
# "Tips" box, "Tips" boxes for a missing image and an unusable hard disk, WM_CLOSE ending the
# program with status 0); and the debug channel through vuvuve-debugview.exe.
# Usage: wine_test.sh BUILD_WINDOWS LINUX_VUVUVE WORK_DIR
set -u

BUILD=$(realpath "$1")
LINUX_VUVUVE=$(realpath "$2")
WORK=$(realpath -m "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
FONT=$HERE/../../ObjectPlugIn/VMFont8x16.h
EXE=$BUILD/vuvuve.exe
PROBE=$BUILD/tests/windows/vuvuve-winprobe.exe
# One Wine prefix for the build's tests, kept between runs (making one takes a while).
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$BUILD/wineprefix}

XVFB_PID=
VM_PID=
VIEW_PID=
failures=0
fail() {
  echo "wine_test: FAIL: $*" >&2
  failures=$((failures + 1))
}
cleanup() {
  for pid in $VM_PID $VIEW_PID; do kill "$pid" 2>/dev/null; done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wineserver -k 2>/dev/null
}
trap cleanup EXIT
trap "exit 1" TERM INT
probe() { (cd "$WORK" && wine "$PROBE" "$@"); }
# Waits up to 10 s for the program started as VM_PID to end; leaves its status in RC.
wait_exit() {
  for ((i = 0; i < 100; i++)); do kill -0 "$VM_PID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$VM_PID" 2>/dev/null; then
    RC=timeout
  else
    wait "$VM_PID"
    RC=$?
  fi
  VM_PID=
}

rm -rf "$WORK" && mkdir -p "$WORK/keyecho/BIOSData" "$WORK/empty" || exit 1
# The display first: Wine's desktop process, started with the prefix, keeps the display it
# found then.
for n in $(seq 150 200); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { DISPLAY_NUMBER=$n; break; }
done
export DISPLAY=:${DISPLAY_NUMBER:?no free X display}
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for ((i = 0; i < 50; i++)); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
wineboot -i >/dev/null 2>&1

# -- headless: the monitor, its help, and the statuses
out=$(cd "$BUILD/run" && timeout 120 wine "$EXE" --headless --until '> ' --keys 'help\r' \
  --until 'this list' --screen 2>"$WORK/headless.err")
rc=$?
[ $rc = 0 ] || fail "headless monitor: status $rc: $(cat "$WORK/headless.err")"
grep -q 'this list' <<<"$out" || fail "headless monitor: no help text in: $out"
(cd "$WORK" && timeout 60 wine "$EXE" --headless --frobnicate >/dev/null 2>"$WORK/usage.err")
rc=$?
[ $rc = 64 ] || fail "unknown option: status $rc"
grep -q 'unknown option "--frobnicate"' "$WORK/usage.err" || fail "unknown option message"

# -- the window, on the keyecho boot sector of the Linux window test
nasm -f bin "$HERE/../window/keyecho.asm" -o "$WORK/keyecho/DOS.bin" || exit 1
truncate -s 1474560 "$WORK/keyecho/DOS.bin"
python3 - "$WORK/keyecho/BIOSData" <<'PY' || exit 1
import sys
table = bytearray(1280)
table[8 * 4:8 * 4 + 8] = bytes([0x00, 0x00, 0x00, 0xF0]) * 2  # timer and keyboard
open(sys.argv[1] + "/VirtualBIOS_INT.bin", "wb").write(table)
# push ax; in al,60h; out 0B2h,al (the key's scan code read and its key committed, as the
# BIOS does); mov al,20h; out 20h,al (EOI); pop ax; iret
handler = bytes([0x50, 0xE4, 0x60, 0xE6, 0xB2, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF])
open(sys.argv[1] + "/VirtualBios_0xf0000.bin", "wb").write(handler + bytes(1024 - len(handler)))
PY


(cd "$WORK/keyecho" && exec wine "$EXE") >"$WORK/window.log" 2>&1 &
VM_PID=$!
# The window opens at its first size and takes the text screen's size when the first frame
# is shown: on a slow machine the probe may find it in between.
info=$(probe wait 60000 | tr -d '\r')
for ((i = 0; i < 100; i++)); do
  [ "$info" = "title=VUVuve - A: DOS.bin client=800x400" ] && break
  sleep 0.1
  info=$(probe wait 1000 | tr -d '\r')
done
[ "$info" = "title=VUVuve - A: DOS.bin client=800x400" ] ||
  fail "window: \"$info\", expected title 'VUVuve - A: DOS.bin', 800x400"

# Typed into the X window that Wine made for it: real key events, VK and scan codes.
WID=$(xdotool search --name '^VUVuve - A: DOS.bin$' | head -1)
xdotool windowfocus --sync "$WID" 2>/dev/null
xdotool type --delay 80 'help'
typed=0
for ((i = 0; i < 50; i++)); do
  probe capture "$WORK/window.ppm" &&
    python3 "$HERE/../window/screen_check.py" "$WORK/window.ppm" "$FONT" \
      "2|0|Typed: help|ffff00|000000" "4|0|2368 1265 266C 1970|90ee90|000000" >/dev/null 2>&1 &&
    { typed=1; break; }
  sleep 0.1
done
[ $typed = 1 ] || fail "typed help did not reach the guest: $(python3 "$HERE/../window/screen_check.py" \
  "$WORK/window.ppm" "$FONT" --print 2>&1 | head -5)"
convert "$WORK/window.ppm" "$WORK/window.png" 2>/dev/null
(cd "$WORK" && timeout 60 "$LINUX_VUVUVE" --headless --dir "$WORK/keyecho" --until 'Typed:' \
  --keys help --until 'Typed: help' --screenshot "$WORK/linux.png" >/dev/null 2>&1) ||
  fail "Linux screenshot"
python3 "$HERE/compare_screens.py" "$WORK/window.ppm" "$WORK/linux.png" ||
  fail "the window's picture differs from the Linux renderer's"

probe close || fail "close request"
wait_exit
[ "$RC" = 0 ] || fail "WM_CLOSE: exit status $RC"

# -- a graphics guest (frame.asm of the Linux window test): each mode set makes the client
# area the frame's show size, the window shows the Linux headless screenshot's picture, and a
# client area made wider shows it in its shape with black bars beside it
mkdir -p "$WORK/frame" && cp -r "$WORK/keyecho/BIOSData" "$WORK/frame/" &&
  nasm -f bin "$HERE/../window/frame.asm" -o "$WORK/frame/DOS.bin" || exit 1
truncate -s 1474560 "$WORK/frame/DOS.bin"
(cd "$WORK" && timeout 60 "$LINUX_VUVUVE" --headless --dir "$WORK/frame" --until 'FRAME 12' \
  --screenshot "$WORK/f12.png" --keys x --until 'FRAME 10' --screenshot "$WORK/f10.png" \
  >/dev/null 2>&1) || fail "Linux screenshots of frame.asm"
(cd "$WORK/frame" && exec wine "$EXE") >"$WORK/frame.log" 2>&1 &
VM_PID=$!
# frame_shown CLIENT FRAME LEFT TOP WIDTH HEIGHT: within 5 s the client area is CLIENT (WxH) and
# shows FRAME's picture at that rectangle.
frame_shown() {
  for ((i = 0; i < 50; i++)); do
    [ "$(probe wait 1000 | tr -d '\r')" = "title=VUVuve - A: DOS.bin client=$1" ] &&
      probe capture "$WORK/$2-$1.ppm" &&
      python3 "$HERE/../window/frame_check.py" "$WORK/$2-$1.ppm" "$WORK/$2.png" "${@:3}" \
        >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  python3 "$HERE/../window/frame_check.py" "$WORK/$2-$1.ppm" "$WORK/$2.png" "${@:3}" >&2
  return 1
}
probe wait 60000 >/dev/null || fail "frame: no window"
frame_shown 640x480 f12 0 0 640 480 || fail "frame: mode 12h is not shown 640 x 480 as on Linux"
probe resize 800x480 || fail "frame: resize"
frame_shown 800x480 f12 80 0 640 480 || fail "frame: mode 12h in 800 x 480"
probe keys x || fail "frame: key"
frame_shown 640x350 f10 0 0 640 350 || fail "frame: mode 10h is not shown 640 x 350 as on Linux"
probe close || fail "frame: close request"
wait_exit
[ "$RC" = 0 ] || fail "frame: WM_CLOSE: exit status $RC"

# -- diskette images dropped on the window: into A:, with Shift held into B:, the title naming
# each; two files at once are refused in a "Tips" box owned by the window, and nothing changes
mkdir -p "$WORK/drop" && truncate -s 1474560 "$WORK/keyecho/b.img" "$WORK/drop/game.img" \
  "$WORK/drop/other.img" || exit 1
(cd "$WORK/keyecho" && exec wine "$EXE" --fdb b.img) >"$WORK/drop.log" 2>&1 &
VM_PID=$!
# titled TITLE: within 5 s the window's title is TITLE.
titled() {
  for ((i = 0; i < 50; i++)); do
    [ "$(probe wait 1000 | tr -d '\r')" = "title=$1 client=800x400" ] && return 0
    sleep 0.1
  done
  return 1
}
titled "VUVuve - A: DOS.bin  B: b.img" || fail "drop: no window titled 'VUVuve - A: DOS.bin  B: b.img'"
DID=$(xdotool search --name '^VUVuve - A: DOS.bin  B: b.img$' | head -1)
python3 "$HERE/../window/xdnd_drop.py" "$DID" "$WORK/drop/game.img" || fail "drop: not taken"
titled "VUVuve - A: game.img  B: b.img" || fail "drop: game.img did not go into A:"
# Shift stays down until the title shows where the image went.
xdotool windowfocus --sync "$DID" && xdotool keydown shift
python3 "$HERE/../window/xdnd_drop.py" "$DID" "$WORK/drop/other.img" || fail "Shift+drop: not taken"
titled "VUVuve - A: game.img  B: other.img" || fail "Shift+drop: other.img did not go into B:"
xdotool keyup shift
python3 "$HERE/../window/xdnd_drop.py" "$DID" "$WORK/drop/game.img" "$WORK/drop/other.img" ||
  fail "a drop of two files: not taken"
box=$(probe tips 60000 | tr -d '\r') || fail "no Tips box for a drop of two files"
grep -q '^owner=main text=one diskette image at a time: 2 files were dropped, and drive A: keeps' \
  <<<"$box" || fail "Tips box of a drop of two files: \"$box\""
titled "VUVuve - A: game.img  B: other.img" || fail "a refused drop changed the title"
probe close || fail "drop: close request"
wait_exit
[ "$RC" = 0 ] || fail "drop: WM_CLOSE: exit status $RC"

# -- a hard disk the machine cannot use: the start is refused in a "Tips" box, status 1
head -c 1000 /dev/zero >"$WORK/keyecho/short.img"
(cd "$WORK/keyecho" && exec wine "$EXE" --hd short.img) >"$WORK/short.log" 2>&1 &
VM_PID=$!
box=$(probe tips 60000 | tr -d '\r') || fail "no Tips box for a hard disk of 1000 bytes"
grep -q '^owner=none text=the hard disk image "short.img" has 1000 bytes, which is not a whole' \
  <<<"$box" || fail "Tips box for a hard disk of 1000 bytes: \"$box\""
wait_exit
[ "$RC" = 1 ] || fail "a refused hard disk: exit status $RC"

# -- no disk image in the folder: the start is refused in a "Tips" box (a program started from
# Explorer has no console), which is dismissed; the program ends with status 1 and no window
(cd "$WORK/empty" && exec wine "$EXE") >"$WORK/empty.log" 2>&1 &
VM_PID=$!
box=$(probe tips 60000 | tr -d '\r') || fail "no Tips box for the missing image"
grep -q '^owner=none text=no disk image to boot' <<<"$box" || fail "Tips box: \"$box\""
wait_exit
[ "$RC" = 1 ] || fail "a refused start: exit status $RC"
grep -q 'no disk image to boot' "$WORK/empty.log" || fail "a refused start: nothing on standard error"

# -- the debug channel: a record sent the program's way reaches the viewer's window
(cd "$WORK" && exec wine "$BUILD/vuvuve-debugview.exe" --count 1) >"$WORK/debugview.out" 2>&1 &
VIEW_PID=$!
sent=0
for ((i = 0; i < 100; i++)); do
  probe debug "AX=1234 from the probe" >/dev/null 2>&1 && { sent=1; break; }
  sleep 0.1
done
[ $sent = 1 ] || fail "no viewer window of class TfmDebugUI took the record"
for ((i = 0; i < 100; i++)); do kill -0 "$VIEW_PID" 2>/dev/null || break; sleep 0.1; done
grep -qE '^[0-9]+ [0-9]+: AX=1234 from the probe' "$WORK/debugview.out" ||
  fail "viewer output: $(cat "$WORK/debugview.out")"
VIEW_PID=

if [ $failures -ne 0 ]; then
  echo "wine_test: $failures check(s) failed (files in $WORK)"
  exit 1
fi
echo "wine_test: PASS (screenshots in $WORK)"

#!/usr/bin/env bash
# The keyboard and the BIOS vectors as programs use them (keyboard.asm), headless: a script
# types what each prompt asks for, holds Left Shift down, presses Ctrl+Break and at last
# Ctrl+Alt+Del, which starts the program again as a warm boot. Every check says "ok".
# Usage: keyboard_test.sh VUVUVE KEYBOARD_BIN RUN_DIR
set -u
VUVUVE=$1
BIN=$2
RUN_DIR=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$BIN" "$WORK/keyboard.img" && truncate -s 1474560 "$WORK/keyboard.img"
cp -r "$RUN_DIR/BIOSData" "$WORK/"
(cd "$WORK" && timeout 90 "$VUVUVE" --headless --timeout 60 \
  --until "TYPE A" --keys a --until "TYPE B" --keys b --until "TYPE C" --keys c \
  --until "TYPE D" --keys d --until "HOLD SHIFT" --keys "{LShift down}" --until "SHIFT " \
  --keys "{LShift up}" --until "CTRL+BREAK" --keys "{Ctrl+Pause}" --until "CTRL+ALT+DEL" \
  --screen --keys "{Ctrl+Alt+Del}" --until "KEYBOARD DONE" --screen \
  keyboard.img >"$WORK/out" 2>"$WORK/err")
status=$?
cat "$WORK/out"
failures=0
[ "$status" -eq 0 ] || { echo "FAIL: status $status; $(cat "$WORK/err")"; failures=1; }
for check in "HOOKS ok" "CHAIN ok" "OWN ok" "POLL ok" "SHIFT ok" "BREAK ok" "WARM BOOT" \
  "KEYBOARD DONE"; do
  grep -qF "$check" "$WORK/out" || { echo "FAIL: no \"$check\" on the screen"; failures=1; }
done
[ "$failures" -eq 0 ] || exit 1
echo "PASS"

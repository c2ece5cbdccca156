#!/usr/bin/env bash
# The timer checks (timer.asm) as a user runs them: headless, in real time, every check
# says "ok" and the program gets to its end (HLT wakes on IRQ0 throughout).
# Usage: timer_test.sh VUVUVE TIMER_BIN RUN_DIR
set -u
VUVUVE=$1
BIN=$2
RUN_DIR=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$BIN" "$WORK/timer.img" && truncate -s 1474560 "$WORK/timer.img"
cp -r "$RUN_DIR/BIOSData" "$WORK/"
(cd "$WORK" && timeout 60 "$VUVUVE" --headless --until "TIMER DONE" --timeout 30 --screen \
  timer.img >"$WORK/out" 2>"$WORK/err")
status=$?
cat "$WORK/out"
failures=0
[ "$status" -eq 0 ] || { echo "FAIL: status $status; $(cat "$WORK/err")"; failures=1; }
for check in "1CH ok" "STOP ok" "BACK ok" "READ ok" "TIMER DONE"; do
  grep -qF "$check" "$WORK/out" || { echo "FAIL: no \"$check\" on the screen"; failures=1; }
done
[ "$failures" -eq 0 ] || exit 1
echo "PASS"

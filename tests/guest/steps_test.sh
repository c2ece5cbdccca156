#!/usr/bin/env bash
# Headless script steps as a user writes them, against steps.asm (the tick count on row 0,
# each key echoed with the shift byte): --screen before and after --wait 1 prints the
# screen at those two points, a line holding only a form feed after each, and the final
# screen after the last step as always; Shift put down with {LShift down} stays down
# across the steps that follow and gives capitals, until {LShift up}.
# Usage: steps_test.sh VUVUVE STEPS_BIN RUN_DIR
set -u
VUVUVE=$1
BIN=$2
RUN_DIR=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$BIN" "$WORK/steps.img" && truncate -s 1474560 "$WORK/steps.img"
cp -r "$RUN_DIR/BIOSData" "$WORK/"
(cd "$WORK" && timeout 60 "$VUVUVE" --headless --timeout 30 \
  --until "STEPS READY" --screen --wait 1 --screen \
  --keys '{LShift down}ab' --until "B/" --keys '{LShift up}c' --until "c/" \
  --keys '{RShift down}d' --until "D/" --keys '{RShift up}' --screen \
  steps.img >"$WORK/out" 2>"$WORK/err")
status=$?
cat "$WORK/out"
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}
[ "$status" -eq 0 ] || fail "status $status; $(cat "$WORK/err")"

# screen0 and screen1 are the two taken between steps, screen2 the final one.
awk -v dir="$WORK" '$0 == "\f" { n++; next } { print > (dir "/screen" n) }' n=0 "$WORK/out"
for n in 0 1 2; do
  [ -s "$WORK/screen$n" ] || fail "screen $n missing"
done
[ ! -e "$WORK/screen3" ] || fail "a form feed after the final screen"
ticks() { sed -n 's/^T=\([0-9A-F]\{4\}\).*/\1/p' "$1"; }
first=$(ticks "$WORK/screen0")
second=$(ticks "$WORK/screen1")
if [ -n "$first" ] && [ -n "$second" ]; then
  # A second of machine time is 18.2 ticks; the guest shows a tick when it next runs.
  elapsed=$(((0x$second - 0x$first + 65536) % 65536))
  [ "$elapsed" -ge 15 ] || fail "the screens around --wait 1 are $elapsed ticks apart"
else
  fail "no tick count on the screens taken between steps"
fi
for n in 0 1; do
  grep -qF "STEPS READY" "$WORK/screen$n" || fail "screen $n: no STEPS READY"
  ! grep -qF "A/" "$WORK/screen$n" || fail "screen $n shows keys typed after it"
done
# The shift byte as each key was read: left Shift 02, right Shift 01, none 00.
grep -qF "A/02 B/02 c/00 D/01" "$WORK/screen2" || fail "final screen: held Shift"
[ "$failures" -eq 0 ] || exit 1
echo "PASS"

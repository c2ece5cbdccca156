#!/usr/bin/env bash
# --deterministic as a user relies on it: the same image and steps, run twice (the second
# time with the host busy), give the same standard output (screens taken between steps),
# standard error, final screenshot and exit status, byte for byte. The guests show time:
# pace.asm counts LOOPs between ticks, the monitor disk has a clock in its title bar and
# its "time" command prints the tick count. A --timeout still counts host seconds and
# still fails the run.
# Usage: deterministic_test.sh VUVUVE PACE_BIN RUN_DIR
set -u
VUVUVE=$1
BIN=$2
RUN_DIR=$3
WORK=$(mktemp -d)
load=()
trap 'kill "${load[@]}" 2>/dev/null; rm -rf "$WORK"' EXIT
cp "$BIN" "$WORK/pace.img" && truncate -s 1474560 "$WORK/pace.img"
cp "$RUN_DIR/DOS.bin" "$WORK/monitor.img"
cp -r "$RUN_DIR/BIOSData" "$WORK/"
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}

# run NAME OPTION...: a deterministic run; NAME.out, NAME.err, NAME.png, NAME.status.
run() {
  local name=$1
  shift
  (cd "$WORK" && timeout 60 "$VUVUVE" --headless --deterministic --timeout 30 "$@" \
    --screenshot "$name.png" >"$WORK/$name.out" 2>"$WORK/$name.err")
  echo $? >"$WORK/$name.status"
}
# twice NAME OPTION...: NAME.1 on a quiet host, NAME.2 with it busy, compared.
twice() {
  local name=$1 part
  shift
  run "$name.1" "$@"
  for _ in 1 2 3 4; do
    yes >/dev/null &
    load+=($!)
  done
  run "$name.2" "$@"
  kill "${load[@]}" 2>/dev/null
  wait "${load[@]}" 2>/dev/null
  load=()
  echo "--- $name: $*"
  cat "$WORK/$name.1.out"
  [ "$(cat "$WORK/$name.1.status")" -eq 0 ] ||
    fail "$name: status $(cat "$WORK/$name.1.status"); $(cat "$WORK/$name.1.err")"
  [ -s "$WORK/$name.1.png" ] || fail "$name: no screenshot"
  for part in out err png status; do
    cmp -s "$WORK/$name.1.$part" "$WORK/$name.2.$part" || {
      fail "$name: the second run's $part differs"
      [ "$part" = png ] || diff "$WORK/$name.1.$part" "$WORK/$name.2.$part"
    }
  done
}

twice pace --screen --until "LOOPS/TICK" --screen --until "PACE DONE" --screen --wait 1 \
  --screen pace.img
grep -qF "PACE DONE" "$WORK/pace.1.out" || fail "pace: no PACE DONE"

twice monitor --until '> ' --screen --wait 2 --screen --keys 'time\r' --until 'tick count' \
  --screen monitor.img
# The title bar's clock moved over --wait 2: the screens do show time.
title() { awk -v n="$2" '$0 == "\f" { s++; next } s == n { print; exit }' "$WORK/$1"; }
[ "$(title monitor.1.out 0)" != "$(title monitor.1.out 1)" ] ||
  fail "monitor: the title bar is the same before and after --wait 2"
grep -qF "tick count" "$WORK/monitor.1.out" || fail "monitor: no tick count"

# The guest halts and machine time runs ahead of the host's, but the timeout is 2 s of the
# host's, and its failure is status 1.
start=$(date +%s%N)
(cd "$WORK" && timeout 60 "$VUVUVE" --headless --deterministic --until "NEVER THERE" \
  --timeout 2 pace.img >"$WORK/timeout.out" 2>"$WORK/timeout.err")
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "--- timeout: status $status after $elapsed_ms ms; $(cat "$WORK/timeout.err")"
[ "$status" -eq 1 ] || fail "timeout: status $status"
[ "$elapsed_ms" -ge 1900 ] && [ "$elapsed_ms" -le 10000 ] ||
  fail "timeout: --timeout 2 ended the run after $elapsed_ms ms"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"

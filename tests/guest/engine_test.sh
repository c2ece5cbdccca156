#!/usr/bin/env bash
# --engine as a user sees it: a deterministic run gives the same standard output (screens
# taken between steps), standard error, final screenshot and exit status byte for byte with
# --engine interp and --engine jit. The runs show what the engine could get wrong: pace.asm
# counts LOOPs between timer ticks (the cycles of translated code), the bundled monitor
# disk types, prints and keeps a clock, game186.asm uses the 80186's own instructions,
# selfmod.asm rewrites its hot loops from the timer interrupt and from the loops themselves.
# A build without the translator refuses --engine jit and says to use interp.
# Usage: engine_test.sh VUVUVE PACE_BIN GAME186_BIN RUN_DIR TRANSLATOR(ON|OFF) SELFMOD_BIN
set -u
VUVUVE=$1
PACE=$2
GAME186=$3
RUN_DIR=$4
TRANSLATOR=$5
SELFMOD=$6
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$PACE" "$WORK/pace.img" && truncate -s 1474560 "$WORK/pace.img"
cp "$GAME186" "$WORK/game.img" && truncate -s 1474560 "$WORK/game.img"
cp "$SELFMOD" "$WORK/selfmod.img" && truncate -s 1474560 "$WORK/selfmod.img"
cp "$RUN_DIR/DOS.bin" "$WORK/monitor.img"
cp -r "$RUN_DIR/BIOSData" "$WORK/"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME ENGINE OPTION...: a deterministic run; NAME.ENGINE.out, .err, .png and .status.
run() {
  local name=$1 engine=$2
  shift 2
  (cd "$WORK" && timeout 60 "$VUVUVE" --headless --deterministic --timeout 30 --engine "$engine" \
    "$@" --screenshot "$name.$engine.png" >"$WORK/$name.$engine.out" 2>"$WORK/$name.$engine.err")
  echo $? >"$WORK/$name.$engine.status"
}

if [ "$TRANSLATOR" != ON ]; then
  run refused jit monitor.img
  [ "$(cat "$WORK/refused.jit.status")" -eq 64 ] ||
    fail "--engine jit without the translator: status $(cat "$WORK/refused.jit.status")"
  for text in "this build runs only the interpreter" "use --engine interp"; do
    grep -qF -- "$text" "$WORK/refused.jit.err" || fail "--engine jit: no \"$text\" on stderr"
  done
  run monitor interp --until 'Type help' monitor.img
  [ "$(cat "$WORK/monitor.interp.status")" -eq 0 ] ||
    fail "--engine interp: status $(cat "$WORK/monitor.interp.status");" \
      "$(cat "$WORK/monitor.interp.err")"
  [ "$failures" -eq 0 ] || exit 1
  echo "PASS (no translator in this build: --engine jit refused)"
  exit 0
fi

# name|the text its screens must show|options
while IFS='|' read -r name shown options; do
  # shellcheck disable=SC2086
  run "$name" interp $options
  # shellcheck disable=SC2086
  run "$name" jit $options
  echo "--- $name: $options"
  cat "$WORK/$name.interp.out"
  [ "$(cat "$WORK/$name.interp.status")" -eq 0 ] ||
    fail "$name: status $(cat "$WORK/$name.interp.status"); $(cat "$WORK/$name.interp.err")"
  grep -qF -- "$shown" "$WORK/$name.interp.out" || fail "$name: no \"$shown\" on the screen"
  for part in out err png status; do
    cmp -s "$WORK/$name.interp.$part" "$WORK/$name.jit.$part" || {
      fail "$name: --engine jit gives another $part than --engine interp"
      [ "$part" = png ] || diff "$WORK/$name.interp.$part" "$WORK/$name.jit.$part"
    }
  done
done <<'EOF'
pace|PACE DONE|--until LOOPS/TICK --screen --until DONE --screen pace.img
monitor|tick count|--until > --keys help\r --until list --screen --keys time\r --until tick --wait 1 --screen monitor.img
game186|ALL 186 OK|--cpu 186 --until DONE --screen game.img
selfmod|T=0008 DONE|--until DONE --screen selfmod.img
EOF

[ "$failures" -eq 0 ] || exit 1
echo "PASS"

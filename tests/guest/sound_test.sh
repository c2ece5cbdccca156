#!/usr/bin/env bash
# The PC speaker as programs play it (tune.asm), recorded with --wav: a tone, a tune, a
# silence and 1-bit sound, each heard at its pitch (sound_check.py); a deterministic run
# records the same file twice, the second time with the host loaded; a run on the host
# clock records the same tone and tune.
# Usage: sound_test.sh VUVUVE TUNE_BIN RUN_DIR
set -u
VUVUVE=$1
BIN=$2
RUN_DIR=$3
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
LOAD=()
cleanup() {
  [ ${#LOAD[@]} -eq 0 ] || kill "${LOAD[@]}" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
cp "$BIN" "$WORK/tune.img" && truncate -s 1474560 "$WORK/tune.img"
cp -r "$RUN_DIR/BIOSData" "$WORK/"
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}
record() {  # NAME OPTIONS...: tune.img played and recorded into NAME.wav
  local name=$1
  shift
  (cd "$WORK" && timeout 60 "$VUVUVE" --headless "$@" --wav "$name.wav" --until "TUNE DONE" \
    --wait 0.3 --timeout 30 tune.img >"$name.out" 2>"$name.err") ||
    fail "$name: status $?; $(cat "$WORK/$name.err")"
}

record first --deterministic
for i in 1 2 3 4; do
  yes >/dev/null &
  LOAD+=($!)
done
record second --deterministic --mute
kill "${LOAD[@]}" 2>/dev/null
LOAD=()
cmp -s "$WORK/first.wav" "$WORK/second.wav" ||
  fail "two deterministic runs recorded different files"
python3 "$HERE/sound_check.py" "$WORK/first.wav" || fail "the deterministic recording"

record host
python3 "$HERE/sound_check.py" "$WORK/host.wav" --host || fail "the recording on the host clock"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"

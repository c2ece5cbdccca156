#!/usr/bin/env bash
# The 80186 game checks (game186.asm) as a user runs them: with --cpu 186 every check passes
# headless; on the default 8086 the program stops at its first 80186 instruction and the
# message says that --cpu 186 runs it.
# Usage: cpu186_test.sh VUVUVE GAME186_BIN RUN_DIR
set -u
VUVUVE=$1
BIN=$2
RUN_DIR=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
cp "$BIN" "$WORK/game.img" && truncate -s 1474560 "$WORK/game.img"
cp -r "$RUN_DIR/BIOSData" "$WORK/"

(cd "$WORK" && timeout 60 "$VUVUVE" --headless --cpu 186 --until "186 DONE" --screen game.img \
  >"$WORK/186.out" 2>"$WORK/186.err")
status=$?
[ "$status" -eq 0 ] || fail "--cpu 186: status $status; $(cat "$WORK/186.err")"
for check in "PAL ok" "ROW ok" "CALL ok" "BND ok" "ALL 186 OK"; do
  grep -qF "$check" "$WORK/186.out" || fail "--cpu 186: no \"$check\" on the screen"
done
cat "$WORK/186.out"

(cd "$WORK" && timeout 60 "$VUVUVE" --headless --until "186 DONE" --timeout 10 game.img \
  >"$WORK/8086.out" 2>"$WORK/8086.err")
status=$?
[ "$status" -eq 2 ] || fail "8086: status $status, expected 2 (stopped on an unhandled case)"
grep -qF "Unhandle a OpCode" "$WORK/8086.err" || fail "8086: the opcode is not named"
grep -qF -- "--cpu 186 runs it" "$WORK/8086.err" || fail "8086: --cpu 186 is not suggested"
head -3 "$WORK/8086.err"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "PASS"

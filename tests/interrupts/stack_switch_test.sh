#!/usr/bin/env bash
# Types 500 keys into a boot sector that switches stacks in a loop, with interrupts off and
# with them on, and checks that no interrupt ever landed on a half-switched or CLI stack.
# Usage: stack_switch_test.sh VUVUVE NASM BOOT_ASM RUN_DIR
set -eu
VUVUVE=$(realpath "$1")
NASM=$2
BOOT_ASM=$3
RUN_DIR=$4

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/run"
cp -r "$RUN_DIR/BIOSData" "$WORK/run/"
"$NASM" -f bin -o "$WORK/boot.bin" "$BOOT_ASM"
cp "$WORK/boot.bin" "$WORK/run/DOS.bin"
truncate -s 1474560 "$WORK/run/DOS.bin"

keys=$(python3 -c 'import string; s=string.ascii_lowercase+string.digits; print((s*20)[:500], end="")')
set +e
"$VUVUVE" --headless --dir "$WORK/run" --timeout 120 --until "stack switch test" \
  --keys "$keys" --until " END" --screen >"$WORK/out" 2>"$WORK/err"
status=$?
set -e
cat "$WORK/out"
if [ "$status" -ne 0 ]; then
  echo "FAIL: status $status: $(cat "$WORK/err")"
  exit 1
fi
if ! grep -q "STACKS OK keys=00500 int9=" "$WORK/out"; then
  echo "FAIL: the guest did not report clean stacks"
  exit 1
fi
int9s=$(grep -o "int9=[0-9]*" "$WORK/out" | head -1 | cut -d= -f2)
if [ "$((10#$int9s))" -lt 1 ]; then
  echo "FAIL: no keyboard interrupt reached the guest"
  exit 1
fi
echo "PASS"

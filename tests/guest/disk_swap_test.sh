#!/usr/bin/env bash
# Diskettes changed by the script's --insert and --eject steps while the guest runs, headless:
# disk_swap.asm reads A: and B: and sees B:'s diskette changed once, then taken out; the
# monitor, its A: changed under it, boots the new diskette on "reboot"; and swap_count.asm,
# which counts its calls until B: changes, gives the same count in two --deterministic runs
# (the second with the host busy), the change made at the same cycle point. Every run has
# --dir, so IMAGE, --fdb and --insert name their files from the folder it started in.
# Usage: disk_swap_test.sh VUVUVE DISK_SWAP_BIN SWAP_COUNT_BIN RUN_DIR
set -u
VUVUVE=$(realpath "$1")
SWAP_BIN=$2
COUNT_BIN=$3
RUN_DIR=$4
WORK=$(mktemp -d)
load=()
trap 'kill "${load[@]}" 2>/dev/null; rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}

# diskette FILE LABEL [BOOT_SECTOR]: a 1.44 MB image whose sector 2 starts with LABEL.
diskette() {
  truncate -s 0 "$1" && truncate -s 1474560 "$1"
  [ -n "${3:-}" ] && dd if="$3" of="$1" conv=notrunc status=none
  printf '%s' "$2" | dd of="$1" bs=1 seek=512 conv=notrunc status=none
}
mkdir -p "$WORK/run" && cp -r "$RUN_DIR/BIOSData" "$WORK/run/"
cp "$RUN_DIR/DOS.bin" "$WORK/monitor.img"
diskette "$WORK/swap.img" "DISK-A.." "$SWAP_BIN"
diskette "$WORK/count.img" "DISK-A.." "$COUNT_BIN"
diskette "$WORK/first.img" "FIRST-B."
diskette "$WORK/second.img" "SECOND-B"

# run NAME OPTION...: vuvuve --headless started in $WORK, where the images are, running in
# $WORK/run (--dir); NAME.out, NAME.err, NAME.status.
run() {
  local name=$1
  shift
  (cd "$WORK" && timeout 60 "$VUVUVE" --headless --dir run --timeout 30 "$@" \
    >"$WORK/$name.out" 2>"$WORK/$name.err")
  echo $? >"$WORK/$name.status"
}
# ok NAME: the run ended with status 0.
ok() {
  [ "$(cat "$WORK/$1.status")" -eq 0 ] ||
    fail "$1: status $(cat "$WORK/$1.status"); $(cat "$WORK/$1.err")"
}
# shows NAME LINE...: the final screen has these lines, in this order, one after another.
shows() {
  local name=$1 want got
  shift
  want=$(printf '%s\n' "$@")
  got=$(grep -v '^$' "$WORK/$name.out")
  [[ "$got" == *"$want"* ]] ||
    fail "$name: the screen does not have, in order: $*; it shows:
$got"
}

# B: changes twice under a running guest: a new diskette, then none.
run swap --fdb first.img --until "B: no change" --insert b:second.img \
  --until "B: change reported once" --eject b: --until "B: no diskette (80)" --screen swap.img
ok swap
shows swap "B: change line" "A: DISK-A.." "B: FIRST-B." "B: no change" "B: changed" "B: SECOND-B" \
  "B: change reported once" "B: changed" "B: no diskette (80)"
grep -q "failed" "$WORK/swap.out" && fail "swap: the guest failed: $(cat "$WORK/swap.out")"

# A: changed under the monitor: its reboot (INT 19h) starts the new diskette.
run reboot --fdb first.img --until "> " --insert a:count.img --keys 'reboot\r' \
  --until "B: counting" --screen monitor.img
ok reboot
shows reboot "Rebooting..." "B: counting"

# Deterministic: the change comes at the same point of the guest's run every time.
run count.1 --deterministic --fdb first.img --until "B: counting" --wait 0.5 \
  --insert b:second.img --until "B: SECOND-B" --screen count.img
for _ in 1 2 3 4; do
  yes >/dev/null &
  load+=($!)
done
run count.2 --deterministic --fdb first.img --until "B: counting" --wait 0.5 \
  --insert b:second.img --until "B: SECOND-B" --screen count.img
kill "${load[@]}" 2>/dev/null
wait "${load[@]}" 2>/dev/null
load=()
ok count.1
ok count.2
calls=$(sed -n 's/^B: changed after \([0-9A-F]\{8\}\) calls$/\1/p' "$WORK/count.1.out")
[ -n "$calls" ] && [ $((16#$calls)) -gt 1 ] ||
  fail "count: no count of calls before the change: $(grep -v '^$' "$WORK/count.1.out")"
shows count.1 "B: counting" "B: changed after $calls calls" "B: SECOND-B"
for part in out err status; do
  cmp -s "$WORK/count.1.$part" "$WORK/count.2.$part" || {
    fail "count: the second deterministic run's $part differs"
    diff "$WORK/count.1.$part" "$WORK/count.2.$part"
  }
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS (the change came after $((16#${calls:-0})) calls)"

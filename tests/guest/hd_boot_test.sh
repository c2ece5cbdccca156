#!/usr/bin/env bash
# The test hard disk (hard_disk.img: an MBR, a FAT partition, its boot sector and HDPROG.BIN)
# as a user boots it, headless: `--hd hard_disk.img` alone boots C:, whose program reboots
# through INT 19h, prints the drive, its geometry and a file, and writes one; the image is
# unchanged without --write and has that one sector changed with it; --log names each
# image with its geometry; with a diskette given too A: boots unless --boot c. Every run has
# --dir, so the images are named from the folder it started in.
# Usage: hd_boot_test.sh VUVUVE HARD_DISK_IMG RUN_DIR
set -u
VUVUVE=$(realpath "$1")
HD=$2
RUN_DIR=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}
mkdir -p "$WORK/run" && cp -r "$RUN_DIR/BIOSData" "$WORK/run/"
cp "$RUN_DIR/DOS.bin" "$WORK/monitor.img"
cp "$HD" "$WORK/hd.img" && cp "$HD" "$WORK/original.img"
truncate -s 1048576 "$WORK/data.img"  # a second hard disk: 2048 blank sectors

# run NAME OPTION...: vuvuve --headless started in $WORK, where the images are, running in
# $WORK/run (--dir); NAME.out, NAME.err, STATUS.
run() {
  local name=$1
  shift
  (cd "$WORK" && timeout 60 "$VUVUVE" --headless --dir run --timeout 30 "$@" \
    >"$WORK/$name.out" 2>"$WORK/$name.err")
  STATUS=$?
  [ "$STATUS" -eq 0 ] || fail "$name: status $STATUS; $(cat "$WORK/$name.err")"
}
# has NAME FILE TEXT...: each TEXT is in $WORK/NAME.FILE.
has() {
  local name=$1 file=$2 text
  shift 2
  for text in "$@"; do
    grep -qF -- "$text" "$WORK/$name.$file" || fail "$name: \"$text\" not in: $(cat "$WORK/$name.$file")"
  done
}
PROGRAM=("HDPROG: booting again" "HDPROG: start 2 from drive 80" "geometry 2 x 255 x 63"
  "Hello from the FAT partition of drive C:" "WRITE.TXT: WRITTEN BY THE GUEST" "HDPROG: done")
# sectors_changed A B: how many 512-byte sectors differ between two files of one size.
sectors_changed() {
  cmp -l "$1" "$2" | awk '{ s[int(($1 - 1) / 512)] = 1 } END { print length(s) }'
}

# C: alone boots, through its MBR; what the guest wrote stays in memory.
run hd --hd hd.img --until "HDPROG: done" --screen
has hd out "${PROGRAM[@]}"
grep -q "HDPROG: failed" "$WORK/hd.out" && fail "hd: the program failed: $(cat "$WORK/hd.out")"
cmp -s "$WORK/hd.img" "$WORK/original.img" || fail "hd: a run without --write changed the image"

# --log names each image, its geometry and where the geometry came from; D: beside C:.
run log --log --hd hd.img --hd data.img --until "HDPROG: done"
has log err "C: \"$WORK/hd.img\", 32130 sectors: 2 cylinders, 255 heads, 63 sectors per track \
(partition table)" "D: \"$WORK/data.img\", 2048 sectors:" "(from the size)"

# With --write the guest's write reaches the image: WRITE.TXT's one sector, nothing else.
run write --write --hd hd.img --until "HDPROG: done" --screen
has write out "${PROGRAM[@]}"
[ "$(sectors_changed "$WORK/hd.img" "$WORK/original.img")" = 1 ] ||
  fail "write: $(sectors_changed "$WORK/hd.img" "$WORK/original.img") sectors changed, expected 1"
grep -qaF "WRITTEN BY THE GUEST WRITE.TXT" "$WORK/hd.img" || fail "write: WRITE.TXT not written"
grep -qaF "ORIGINAL CONTENTS OF WRITE.TXT" "$WORK/hd.img" && fail "write: the old WRITE.TXT is left"

# A diskette given as well boots by default (the monitor, which sees the hard disk), and
# --boot c starts the hard disk all the same.
run diskette --hd original.img --until "Booted from" --screen monitor.img
has diskette out "Booted from drive 00h"
run boot-c --hd original.img --boot c --until "HDPROG: done" --screen monitor.img
has boot-c out "${PROGRAM[@]}"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"

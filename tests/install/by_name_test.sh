#!/usr/bin/env bash
# Booting by name and the files each run takes: an installed program (cmake --install into a
# scratch prefix) run from an empty directory boots its bundled disk, or an image given by
# name with the installed BIOS images; a program with BIOSData/ beside it takes those; the
# current directory's DOS.bin and BIOSData/ still come first when there is no image; --log
# names each file and where it was found.
# Usage: by_name_test.sh VUVUVE CMAKE BUILD_DIR NASM SOURCE_DIR
set -u

VUVUVE=$(realpath "$1")
CMAKE=$2
BUILD=$3
NASM=$4
SRC=$5

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME DIR PROGRAM ARGS...: the program --headless in DIR, output kept.
run() {
  local name=$1 dir=$2 program=$3
  shift 3
  OUT=$WORK/$name.out
  ERR=$WORK/$name.err
  (cd "$dir" && timeout 60 "$program" --headless "$@" >"$OUT" 2>"$ERR")
  STATUS=$?
}
expect() {  # STATUS FILE TEXT WHAT
  [ "$STATUS" -eq "$1" ] || fail "$4: status $STATUS, expected $1; stderr: $(cat "$ERR")"
  grep -qF -- "$3" "$2" || fail "$4: \"$3\" not in: $(cat "$2")"
}

"$CMAKE" --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log" ||
  { echo "FAIL: cmake --install: $(cat "$WORK/install.log")"; exit 1; }
PREFIX=$WORK/prefix
INSTALLED=$PREFIX/bin/vuvuve
mkdir -p "$WORK/empty"

"$NASM" -f bin -o "$WORK/disk.img" "$SRC/counter_boot.asm" || exit 1
truncate -s 1474560 "$WORK/disk.img"

# The installed program from an empty directory: the bundled disk and BIOS images.
run bundled "$WORK/empty" "$INSTALLED" --log --until '> ' --screen
expect 0 "$OUT" "VUVuve machine monitor" "installed, no image"
expect 0 "$ERR" "disk image $PREFIX/share/vuvuve/DOS.bin (the installed data folder)" \
  "installed, no image: --log"
expect 0 "$ERR" "BIOS images in $PREFIX/share/vuvuve/BIOSData (the installed data folder)" \
  "installed, no image: --log"

# An image by name, relative to the starting directory; BIOS images from the prefix.
run named "$WORK/empty" "$INSTALLED" --log --until SAVED --screen ../disk.img
expect 0 "$OUT" "BOOT 0001 SAVED" "installed, image by name"
expect 0 "$ERR" "disk image $WORK/disk.img (given on the command line)" "image by name: --log"
expect 0 "$ERR" "BIOS images in $PREFIX/share/vuvuve/BIOSData (the installed data folder)" \
  "image by name: --log"

# With --dir the image path is still taken from the starting directory.
run named_dir "$WORK" "$INSTALLED" --dir "$WORK/empty" --until SAVED --screen disk.img
expect 0 "$OUT" "BOOT 0001 SAVED" "image by name with --dir"

# A program with BIOSData/ beside it and no installed data folder.
mkdir -p "$WORK/side"
cp "$VUVUVE" "$WORK/side/vuvuve"
cp -r "$PREFIX/share/vuvuve/BIOSData" "$WORK/side/"
run beside "$WORK/empty" "$WORK/side/vuvuve" --log --until SAVED --screen "$WORK/disk.img"
expect 0 "$OUT" "BOOT 0001 SAVED" "BIOSData beside the program"
expect 0 "$ERR" "BIOS images in $WORK/side/BIOSData (beside the program)" \
  "BIOSData beside the program: --log"
# With neither an image nor DOS.bin anywhere, the program says so and never starts a machine.
run nothing "$WORK/empty" "$WORK/side/vuvuve" --timeout 1
expect 1 "$ERR" "no disk image to boot" "no image anywhere"

# Without an image the current directory's DOS.bin and BIOSData/ win over the installed ones.
mkdir -p "$WORK/here"
cp "$WORK/disk.img" "$WORK/here/DOS.bin"
cp -r "$PREFIX/share/vuvuve/BIOSData" "$WORK/here/"
run here "$WORK/here" "$INSTALLED" --log --until SAVED --screen
expect 0 "$OUT" "BOOT 0001 SAVED" "DOS.bin in the current directory"
expect 0 "$ERR" "disk image $WORK/here/DOS.bin (the current directory)" "current directory: --log"
expect 0 "$ERR" "BIOS images in $WORK/here/BIOSData (the current directory)" \
  "current directory: --log"

# --write never changes the installed bundled disk: it is refused, the disk stays as it was.
cp "$PREFIX/share/vuvuve/DOS.bin" "$WORK/bundled.before"
run bundled_write "$WORK/empty" "$INSTALLED" --write --until '> '
expect 1 "$ERR" "belongs to the installation: copy it" "--write of the bundled disk"
cmp -s "$PREFIX/share/vuvuve/DOS.bin" "$WORK/bundled.before" || fail "the bundled disk changed"

# An image that is not there is refused by name before anything starts.
run missing "$WORK/empty" "$INSTALLED" --until SAVED no-such.img
expect 1 "$ERR" 'cannot find the disk image "no-such.img"' "missing image"

# The help names the image argument and --write.
"$INSTALLED" --help >"$WORK/help.out" 2>&1
grep -q "IMAGE" "$WORK/help.out" || fail "--help does not mention IMAGE"
grep -q -- "--write" "$WORK/help.out" || fail "--help does not mention --write"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "PASS"

#!/usr/bin/env bash
# `vuvuve --write IMAGE`: the guest's writes persist across runs and only with --write; a
# second writer of the same image is refused while the first runs; a read-only image is
# refused; and a run killed with SIGKILL at random moments leaves every sector of the image
# whole, with the writes of all but the last few seconds in the file.
# Usage: write_test.sh VUVUVE NASM SOURCE_DIR RUN_DIR PYTHON
set -u

VUVUVE=$(realpath "$1")
NASM=$2
SRC=$3
RUN_DIR=$4
PYTHON=$5

WORK=$(mktemp -d)
children=()
cleanup() {
  for pid in "${children[@]}"; do kill -9 "$pid" 2>/dev/null; done
  chmod -R u+w "$WORK" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME ARGS...: vuvuve --headless from $WORK/run (which has BIOSData/), keeps the output.
mkdir -p "$WORK/run"
cp -r "$RUN_DIR/BIOSData" "$WORK/run/"
run() {
  local name=$1
  shift
  OUT=$WORK/$name.out
  ERR=$WORK/$name.err
  (cd "$WORK/run" && timeout 60 "$VUVUVE" --headless "$@" >"$OUT" 2>"$ERR")
  STATUS=$?
}
expect() {  # STATUS FILE TEXT WHAT
  [ "$STATUS" -eq "$1" ] || fail "$4: status $STATUS, expected $1; stderr: $(cat "$ERR")"
  grep -qF -- "$3" "$2" || fail "$4: \"$3\" not in: $(cat "$2")"
}
diskette() {  # ASM OUTPUT: a 1.44 MB diskette with the boot sector
  "$NASM" -f bin -o "$2" "$1" || { echo "FAIL: cannot assemble $1"; exit 1; }
  truncate -s 1474560 "$2"
}

# ---- persistence: the boot counter counts only runs with --write --------------------------
diskette "$SRC/counter_boot.asm" "$WORK/counter.img"
run first --write --until SAVED --screen ../counter.img
expect 0 "$OUT" "BOOT 0001 SAVED" "first --write run"
run second --write --until SAVED --screen ../counter.img
expect 0 "$OUT" "BOOT 0002 SAVED" "second --write run sees the first one's write"
cp "$WORK/counter.img" "$WORK/counter.before"
run volatile --until SAVED --screen ../counter.img
expect 0 "$OUT" "BOOT 0003 SAVED" "run without --write"
cmp -s "$WORK/counter.img" "$WORK/counter.before" || fail "a run without --write changed the image"
run volatile2 --until SAVED --screen ../counter.img
expect 0 "$OUT" "BOOT 0003 SAVED" "the run without --write left nothing behind"

# ---- the lock: a second writer is refused while the first runs -----------------------------
(cd "$WORK/run" && exec "$VUVUVE" --headless --write --timeout 120 ../counter.img \
  >"$WORK/holder.out" 2>"$WORK/holder.err") &
holder=$!
children+=("$holder")
# The holder locks the image before its machine starts; wait (bounded) until the lock shows in
# /proc/locks (trying the lock from here could take it from under the holder).
inode=$(stat -c %i "$WORK/counter.img")
for _ in $(seq 200); do
  grep -q "FLOCK .*:$inode " /proc/locks && break
  sleep 0.05
done
run locked --write --until SAVED ../counter.img
expect 1 "$ERR" "is in use by another vuvuve with --write" "second writer"
grep -qF "counter.img" "$ERR" || fail "second writer: the message does not name the image"
run reader --until SAVED --screen ../counter.img
expect 0 "$OUT" "SAVED" "a reader beside the writer"
kill "$holder"
wait "$holder" 2>/dev/null
run after --write --until SAVED --screen ../counter.img
expect 0 "$OUT" "SAVED" "a writer once the first one has gone"

# ---- read-only images are refused with --write, read without it ----------------------------
diskette "$SRC/counter_boot.asm" "$WORK/readonly.img"
chmod a-w "$WORK/readonly.img"
cp "$WORK/readonly.img" "$WORK/readonly.before"
run readonly --write --until SAVED ../readonly.img
expect 1 "$ERR" "is read-only" "read-only image with --write"
[ -s "$WORK/readonly.out" ] && fail "read-only image with --write: the machine ran"
run readonly_plain --until SAVED --screen ../readonly.img
expect 0 "$OUT" "BOOT 0001 SAVED" "read-only image without --write"
cmp -s "$WORK/readonly.img" "$WORK/readonly.before" || fail "the read-only image changed"

# ---- SIGKILL at random moments --------------------------------------------------------------
diskette "$SRC/writer_boot.asm" "$WORK/writer.img"
cp "$WORK/writer.img" "$WORK/writer.original"
# The check itself tells a torn sector: the writer's pattern in the first half of sector 120
# and the old zeros in the second.
cp "$WORK/writer.original" "$WORK/torn.img"
"$PYTHON" - "$WORK/torn.img" <<'EOF'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(120 * 512)
    f.write(b"VW" + (120).to_bytes(2, "little") + (7).to_bytes(4, "little") +
            bytes((120 + 7 + i) & 0xFF for i in range(8, 256)))
EOF
"$PYTHON" "$SRC/check_image.py" "$WORK/writer.original" "$WORK/torn.img" >/dev/null &&
  fail "the image check takes a torn sector for a whole one"
runs=10
for i in $(seq "$runs"); do
  # 0.2 to 5 seconds; the writes of one run are kept for the next, like a real disk.
  delay=$("$PYTHON" -c "import random; print(f'{random.uniform(0.2, 5):.2f}')")
  (cd "$WORK/run" && exec "$VUVUVE" --headless --write --timeout 600 ../writer.img \
    >/dev/null 2>"$WORK/writer.err") &
  pid=$!
  children+=("$pid")
  sleep "$delay"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null
  if ! result=$("$PYTHON" "$SRC/check_image.py" "$WORK/writer.original" "$WORK/writer.img"); then
    fail "kill $i after ${delay}s: $result"
    break
  fi
  echo "kill $i after ${delay}s: $result"
done

# The writes of a running writer reach the file within a few seconds: what the file holds
# three seconds before the kill is older than what it holds after it. The writer counts its
# rounds from 1 at every boot, so this run starts from the original image.
cp "$WORK/writer.original" "$WORK/writer.img"
(cd "$WORK/run" && exec "$VUVUVE" --headless --write --timeout 600 ../writer.img \
  >/dev/null 2>"$WORK/writer.err") &
pid=$!
children+=("$pid")
sleep 3
before=$("$PYTHON" "$SRC/check_image.py" "$WORK/writer.original" "$WORK/writer.img")
sleep 3
kill -9 "$pid"
wait "$pid" 2>/dev/null
after=$("$PYTHON" "$SRC/check_image.py" "$WORK/writer.original" "$WORK/writer.img") ||
  fail "last kill: $after"
echo "three seconds before the last kill: $before; after it: $after"
[ "${before##*round=}" -lt "${after##*round=}" ] ||
  fail "no write of the last three seconds before the kill reached the image ($before, then $after)"
[ "${after%% *}" = "written=72" ] || fail "after 6 s of writing not every sector was saved: $after"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "PASS"

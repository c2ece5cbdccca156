#!/usr/bin/env bash
# End-to-end checks of `vuvuve --headless`: typing, screen waits, exit statuses, screen text
# and screenshot, run against a small echo boot sector and, when it has been built, against
# the real run directory with the machine monitor.
# Usage: headless_test.sh VUVUVE NASM FIXTURE_ASM [RUN_DIR]
set -u

VUVUVE=$(realpath "$1")
NASM=$2
FIXTURE_ASM=$3
RUN_DIR=${4:-}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME ARGS...: runs vuvuve --headless in the fixture, keeps stdout/stderr/status.
run() {
  local name=$1
  shift
  OUT=$WORK/$name.out
  ERR=$WORK/$name.err
  timeout 60 "$VUVUVE" --headless "$@" >"$OUT" 2>"$ERR"
  STATUS=$?
}

expect_status() {
  [ "$STATUS" -eq "$1" ] || fail "$2: status $STATUS, expected $1; stderr: $(cat "$ERR")"
}

expect_in() {  # FILE TEXT WHAT
  grep -qF -- "$2" "$1" || fail "$3: \"$2\" not found in: $(cat "$1")"
}

# The fixture: echo boot sector on a full-size diskette, BIOS images that are empty but for
# the two hardware interrupts' handler.
FIX=$WORK/fixture
mkdir -p "$FIX/BIOSData"
"$NASM" -f bin -o "$FIX/DOS.bin" "$FIXTURE_ASM" || { echo "FAIL: cannot assemble fixture"; exit 1; }
truncate -s 1474560 "$FIX/DOS.bin"
truncate -s 1280 "$FIX/BIOSData/VirtualBIOS_INT.bin"
truncate -s 1024 "$FIX/BIOSData/VirtualBios_0xf0000.bin"
# The timer and keyboard vectors (8, 9) at F000:0000, which reads the scan code at port 60h
# and has the keyboard commit its key (as the BIOS does), ends the interrupt and returns.
printf '\x00\x00\x00\xf0\x00\x00\x00\xf0' |
  dd of="$FIX/BIOSData/VirtualBIOS_INT.bin" bs=1 seek=32 conv=notrunc 2>/dev/null
printf '\x50\xe4\x60\xe6\xb2\xb0\x20\xe6\x20\x58\xcf' |
  dd of="$FIX/BIOSData/VirtualBios_0xf0000.bin" bs=1 conv=notrunc 2>/dev/null

# Characters, named keys and modifiers reach the guest as a PC BIOS's key words.
run keys --dir "$FIX" --until "ECHO FIXTURE" \
  --keys 'ab{F1}\e{Ctrl+C}{Alt+X}{Shift+F1}{Up}{Del}A~\\\r' --until "> " --screen
expect_status 0 "typed keys"
expect_in "$OUT" '> ab<3B00><0100><011B><2E03><2E03><2D00><5400><4800>A~\' "typed keys"

# More keys than the 15-word buffer holds, with words that are lost when it is full (F2):
# pacing must keep every one of them.
many=""
for _ in $(seq 40); do many+="{F2}x"; done
run pacing --dir "$FIX" --until "ECHO FIXTURE" --keys "$many"'\r' --until "> " --screen
expect_status 0 "pacing"
count=$(tr -d '\n' <"$OUT" | grep -o '<3C00>x' | wc -l)
[ "$count" -eq 40 ] || fail "pacing: $count of 40 keys reached the guest"

# Steps run in order; a later --until waits for text typed by an earlier --keys.
run order --dir "$FIX" --until "ECHO FIXTURE" --keys 'one' --until "> one" --keys 'two' \
  --until "onetwo"
expect_status 0 "steps in order"

# The timeout names the step that was waiting.
run timeout --dir "$FIX" --until "ECHO FIXTURE" --until "never shown" --timeout 1
expect_status 1 "timeout"
expect_in "$ERR" 'step 2 (--until "never shown")' "timeout"

# So does a --wait that outlasts the run.
run waittimeout --dir "$FIX" --until "ECHO FIXTURE" --wait 5 --timeout 1
expect_status 1 "wait past the timeout"
expect_in "$ERR" 'timed out after 1 s in step 2 (--wait 5)' "wait past the timeout"

# An unhandled case stops the processor: status 2, and the screen is still printed.
run halted --dir "$FIX" --until "ECHO FIXTURE" --keys 'x!' --until "never" --screen
expect_status 2 "unhandled case"
expect_in "$ERR" "unhandled case" "unhandled case"
expect_in "$OUT" "> x" "unhandled case screen"

# Without steps the machine runs until the timeout.
run nosteps --dir "$FIX" --timeout 0.5 --screen
expect_status 0 "no steps"
expect_in "$OUT" "ECHO FIXTURE" "no steps"

# The screenshot is a PNG of 80 x 25 cells of 10 x 16 pixels.
run shot --dir "$FIX" --until "ECHO FIXTURE" --screenshot "$WORK/shot.png"
expect_status 0 "screenshot"
if [ -f "$WORK/shot.png" ]; then
  header=$(od -An -tx1 -N24 "$WORK/shot.png" | tr -d ' \n')
  [ "$header" = "89504e470d0a1a0a0000000d4948445200000320""00000190" ] ||
    fail "screenshot: unexpected PNG header $header"
else
  fail "screenshot: no file written"
fi
# A relative screenshot path is taken from where the program starts, not from --dir.
(cd "$WORK" && timeout 60 "$VUVUVE" --headless --dir "$FIX" --until "ECHO FIXTURE" \
  --screenshot rel.png >/dev/null 2>&1)
[ -f "$WORK/rel.png" ] || fail "relative screenshot path: no $WORK/rel.png"
# A --screenshot between steps is the picture then; one after the last step the final
# picture, also over a file written earlier in the run.
run midshot --dir "$FIX" --until "ECHO FIXTURE" --screenshot "$WORK/mid.png" \
  --screenshot "$WORK/again.png" --keys 'xyz' --until "> xyz" --screenshot "$WORK/end.png" \
  --screenshot "$WORK/again.png"
expect_status 0 "screenshots between steps"
for shot in mid end again; do
  [ -f "$WORK/$shot.png" ] || fail "screenshots between steps: no $shot.png"
done
cmp -s "$WORK/mid.png" "$WORK/end.png" && fail "screenshots between steps: the same picture"
cmp -s "$WORK/again.png" "$WORK/end.png" || fail "a file named twice: not the later picture"

run badshot --dir "$FIX" --until "ECHO FIXTURE" --screenshot "$WORK/no/such/dir/x.png"
expect_status 1 "unwritable screenshot"
expect_in "$ERR" "cannot write" "unwritable screenshot"

# Without image files the machine is not started: the message says what is missing.
mkdir -p "$WORK/empty"
run noimages --dir "$WORK/empty" --timeout 1
expect_status 1 "missing images"
expect_in "$ERR" "no disk image to boot" "missing images"

# A guest that moves its key-ring head and reads no key: typing still ends with --timeout
# (the buffer is full after a few keys; before, each further key waited about a second).
mkdir -p "$WORK/ring/BIOSData"
cp "$FIX"/BIOSData/* "$WORK/ring/BIOSData/"
"$NASM" -f bin -o "$WORK/ring/DOS.bin" "$(dirname "$FIXTURE_ASM")/ring_head_boot.asm" ||
  fail "cannot assemble ring_head_boot.asm"
truncate -s 1474560 "$WORK/ring/DOS.bin"
started=$(date +%s%N)
run ringhead --dir "$WORK/ring" --until "RING HEAD MOVED" --keys abcdefghijklmnopqrstuvwxyz \
  --timeout 2
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
expect_status 1 "typing into a full ring"
expect_in "$ERR" 'timed out after 2 s in step 2 (--keys' "typing into a full ring"
[ "$elapsed_ms" -lt 4000 ] || fail "typing into a full ring: $elapsed_ms ms for --timeout 2"

# Command-line errors give status 64 in every mode, before anything runs.
while IFS='|' read -r what args message; do
  # shellcheck disable=SC2086
  timeout 60 "$VUVUVE" $args >"$WORK/usage.out" 2>"$WORK/usage.err"
  STATUS=$? ERR=$WORK/usage.err
  expect_status 64 "$what"
  expect_in "$ERR" "$message" "$what"
done <<'EOF'
unknown option, headless|--headless --frobnicate|unknown option "--frobnicate"
unknown option, window|--frobnicate|unknown option "--frobnicate"
unknown option, terminal|--terminal --frobnicate|unknown option "--frobnicate"
bad key name|--headless --keys {NoSuchKey}|unknown key {NoSuchKey}
timeout not a number|--headless --timeout zero|positive number of seconds
timeout negative|--headless --timeout -1|positive number of seconds
timeout nan|--headless --timeout nan|positive number of seconds
timeout past the clock|--headless --timeout 9.3e9|longer than the clock can time
timeout infinite|--headless --timeout inf|longer than the clock can time
timeout huge|--headless --timeout 1e300|longer than the clock can time
wait not a number|--headless --wait soon|--wait needs a positive number of seconds, not "soon"
wait zero|--headless --wait 0|--wait needs a positive number of seconds
wait hexadecimal|--headless --wait 0x10|--wait needs a positive number of seconds
wait past the clock|--headless --wait 1e300|--wait "1e300" is longer than the clock can time
wait without a value|--headless --until x --wait|--wait needs a value
EOF
# A held key that is not one: status 64 and the reason.
run badheld --keys '{LShift down}a{LShift sideways}'
expect_status 64 "held key"
expect_in "$ERR" '{LShift sideways}: a key is put down with {Name down}' "held key"
run help --help
expect_status 0 "help"
for word in --terminal --headless --engine --keys --until --wait --timeout --screen --screenshot \
  "{LShift down}" \
  "Exit statuses" "  64  a command-line error"; do
  expect_in "$OUT" "$word" "help"
done
run version --version
expect_status 0 "version"
grep -qE '^vuvuve [0-9]+\.[0-9]+' "$OUT" || fail "version: $(cat "$OUT")"

# The real run directory with the machine monitor, when it has been built.
if [ -n "$RUN_DIR" ] && [ -f "$RUN_DIR/DOS.bin" ]; then
  run monitor --dir "$RUN_DIR" --until "Type help" --keys 'keys\r' --until "Esc ends" \
    --keys '{F1}a\e' --until "key word 011B" --screen
  expect_status 0 "monitor keys"
  expect_in "$OUT" "key word 3B00h" "monitor keys"
  expect_in "$OUT" "key word 1E61h" "monitor keys"
else
  echo "note: no run directory at '$RUN_DIR'; monitor checks skipped"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures headless check(s) failed"
  exit 1
fi
echo "all headless checks passed"

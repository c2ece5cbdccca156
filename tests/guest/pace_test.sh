#!/usr/bin/env bash
# The processor's pace as a PC/XT program measures it (pace.asm: LOOP iterations per BIOS
# tick), headless:
#   --speed 4.77     host-paced: the figure the published 8088 timings give, within 10 %
#   --deterministic  the same figure from the cycle counter, within 2 %; the clock starts
#                    at 1990-01-01 00:00:00 or at --start-time, keeps with the tick count,
#                    and carries into the next day at midnight
#   --speed 9.54     twice the figure, within 10 %
# Usage: pace_test.sh VUVUVE PACE_BIN RUN_DIR
set -u
VUVUVE=$1
BIN=$2
RUN_DIR=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$BIN" "$WORK/pace.img" && truncate -s 1474560 "$WORK/pace.img"
cp -r "$RUN_DIR/BIOSData" "$WORK/"
failures=0
fail() {
  echo "FAIL: $*"
  failures=1
}

# run NAME OPTION...: the final screen of a run to "PACE DONE" in $WORK/NAME.
run() {
  local name=$1
  shift
  (cd "$WORK" && timeout 60 "$VUVUVE" --headless "$@" --until "PACE DONE" --timeout 30 \
    --screen pace.img >"$WORK/$name" 2>"$WORK/$name.err")
  local status=$?
  echo "--- $name: $*"
  grep -v '^ *$' "$WORK/$name"
  [ "$status" -eq 0 ] || fail "$name: status $status; $(cat "$WORK/$name.err")"
}
field() { sed -n "s|^.*$2 \([0-9:-]*\).*$|\1|p" "$WORK/$1" | head -n 1; }

# within NAME MEASURED EXPECTED PERCENT: MEASURED is EXPECTED give or take PERCENT.
within() {
  if [ -z "$2" ]; then
    fail "$1: no figure on the screen"
  elif ! awk -v m="$2" -v e="$3" -v p="$4" 'BEGIN { exit !(m >= e * (1 - p / 100) && m <= e * (1 + p / 100)) }'; then
    fail "$1: $2, not within $4 % of $3"
  fi
}

# LOOP iterations per tick from the published figures. A tick is 65536 counts of the 8253's
# 1193182 Hz input (the BIOS's counter 0 divisor). The guest's block of 1000 iterations,
# in 8088 clocks (Intel's 8086 table; the 8088 adds 4 clocks per word moved to or from
# memory): MOV reg,imm 4; LOOP taken 17 (999 times), not taken 5; ADD and ADC reg,imm 4
# each; CMP mem,reg 9 + EA 6 for a direct address + 4 for its one word read; JE taken 16.
clocks_per_block=$((4 + 999 * 17 + 5 + 4 + 4 + (9 + 6 + 4) + 16))
expected() { awk -v hz="$1" -v c="$clocks_per_block" 'BEGIN { printf "%.0f", hz * 65536 / 1193182 / c * 1000 }'; }
expected_477=$(expected 4770000)
expected_954=$(expected 9540000)
echo "expected LOOPS/TICK: $expected_477 at 4.77 MHz, $expected_954 at 9.54 MHz"

run paced477 --speed 4.77
loops_477=$(field paced477 LOOPS/TICK)
within "--speed 4.77" "$loops_477" "$expected_477" 10

run paced954 --speed 9.54
loops_954=$(field paced954 LOOPS/TICK)
within "--speed 9.54" "$loops_954" "$expected_954" 10
if [ -n "$loops_477" ] && [ -n "$loops_954" ]; then
  within "--speed 9.54 against --speed 4.77" "$loops_954" $((loops_477 * 2)) 10
fi

# clock NAME DATE FROM TO: NAME's clock shows DATE and a time FROM to TO (HH:MM:SS), and a
# time of day that the BIOS tick count agrees with to a second.
clock() {
  local date time ticks
  date=$(field "$1" DATE)
  time=$(field "$1" TIME)
  ticks=$(field "$1" TICKS)
  [ "$date" = "$2" ] || fail "$1: DATE ${date:-missing}, not $2"
  if [ -z "$time" ] || [[ "$time" < "$3" ]] || [[ "$time" > "$4" ]]; then
    fail "$1: TIME ${time:-missing}, not from $3 to $4"
  elif [ -n "$ticks" ]; then
    awk -v t="$time" -v n="$ticks" 'BEGIN {
      split(t, f, ":"); s = f[1] * 3600 + f[2] * 60 + f[3]; d = n * 65536 / 1193182 - s
      exit !(d > -1 && d < 2) }' || fail "$1: TIME $time while the tick count is $ticks"
  else
    fail "$1: no tick count on the screen"
  fi
}

# The count is 40 ticks (2.2 s) after a tick edge: the clock reads 2 to 4 seconds on.
run deterministic --deterministic
within "--deterministic" "$(field deterministic LOOPS/TICK)" "$expected_477" 2
clock deterministic 1990-01-01 00:00:02 00:00:04

run start_time --deterministic --start-time '2001-02-03 04:05:06'
clock start_time 2001-02-03 04:05:08 04:05:10

# A start in the 1900s: the century byte and the year's BCD digits.
run nineties --deterministic --start-time '1999-06-15 12:00:00'
clock nineties 1999-06-15 12:00:02 12:00:04

[ "$failures" -eq 0 ] || exit 1
echo "PASS"

#!/usr/bin/env bash
# End-to-end test of `vuvuve --terminal`: runs the program in a detached tmux pane, types
# keys with send-keys and checks what the pane shows (text, colours, key words, Tips boxes,
# status line, resizing, 40 columns, fallbacks, F12 with --speed) and that Ctrl+], SIGTERM
# and SIGSEGV end it with the terminal given back.
# Usage: terminal_test.sh VUVUVE RUN_DIR BOOT_ASM WORK_DIR
set -uo pipefail

vuvuve="$(realpath "$1")"
run_dir="$(realpath -m "$2")"
boot_asm="$(realpath "$3")"
work="$(realpath -m "$4")"

sock="vuvuve-term-test-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

# Starts the program in session $1 (size $2 x $3) in directory $4 with extra environment
# $5... and the options in $opts; the pane's shell records the program's pid and exit status.
start() {
  local name="$1" cols="$2" rows="$3" dir="$4"
  shift 4
  rm -f "$work/$name.pid"
  tm new-session -d -s "$name" -x "$cols" -y "$rows" -c "$dir" \
    "env $* sh -c 'echo \$\$ > \"$work/$name.pid\"; exec \"$vuvuve\" --terminal ${opts:-}'; echo EXIT=\$?;
     echo MODES=\$(stty -a | tr ' ;' '\n\n' | grep -xE -- '-?(icanon|echo|icrnl|opost)'); sleep 600"
}

screen() { tm capture-pane -p -t "$1" 2>/dev/null; }

# Waits up to 5 s until the pane of session $1 matches the extended regex $2.
wait_for() {
  local i
  for i in $(seq 50); do
    screen "$1" | grep -Eq -- "$2" && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to 5 s until the pane of session $1 no longer matches $2.
wait_gone() {
  local i
  for i in $(seq 50); do
    screen "$1" | grep -Eq -- "$2" || return 0
    sleep 0.1
  done
  return 1
}
expect() {
  wait_for "$1" "$2" || {
    fail "$3: no /$2/ in the pane:"
    screen "$1" | sed 's/^/    | /'
  }
}

# The fixture echoes key words one a line. Each key is followed by '.' (342E=.) so that the
# lines since the previous separator are exactly the words that key produced.
key_log() { screen "$1" | grep -E '^[0-9A-F]{4}(=.*)?$'; }
check_key() {
  local session="$1" label="$2" want="$3"
  shift 3
  tm send-keys -t "$session" "$@"
  sleep 0.15
  tm send-keys -t "$session" .
  local want_tail="342E=." w got i n
  for w in $want; do want_tail+=$'\n'"$w"; done
  want_tail+=$'\n342E=.'
  n=$(printf '%s\n' "$want_tail" | wc -l)
  for i in $(seq 30); do
    got="$(key_log "$session" | tail -n "$n")"
    [ "$got" = "$want_tail" ] && return 0
    sleep 0.1
  done
  fail "key $label: wanted [$want], the pane ends with:"
  key_log "$session" | tail -n "$n" | sed 's/^/    | /'
}

# The program ended with status $2, the terminal's modes are back (canonical input, echo),
# and, where the terminal has an alternate screen, the shell's screen is shown again.
exited_cleanly() {
  local session="$1" code="$2" what="$3" alternate="${4:-yes}"
  expect "$session" "^EXIT=$code\$" "$what: exit status $code"
  expect "$session" "^MODES=icrnl opost icanon echo\$" "$what: terminal modes restored"
  [ "$(tm display-message -p -t "$session" '#{alternate_on}')" = 0 ] ||
    fail "$what: the pane is still on the alternate screen"
  [ "$alternate" = no ] ||
    expect "$session" "press Ctrl\+\] to quit" "$what: the shell's screen is back"
}

mkdir -p "$work"

# --- the bundled disk, when the build has made it -------------------------------------
if [ -f "$run_dir/DOS.bin" ]; then
  start monitor 80 26 "$run_dir" TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
  expect monitor '^> ?$' "monitor prompt"
  expect monitor 'Ctrl\+\] quits' "monitor status line"
  tm send-keys -t monitor help Enter
  expect monitor '^> help' "monitor echoes typed text"
  tm send-keys -t monitor 'C-]'
  exited_cleanly monitor 0 "monitor: Ctrl+]"
else
  echo "note: $run_dir/DOS.bin is not built; only the fixture runs"
fi

# --- the fixture: banner, colours, keys, Tips box, resizing ----------------------------
fx="$work/fixture"
mkdir -p "$fx/BIOSData"
nasm -f bin -o "$fx/DOS.bin" "$boot_asm" || {
  echo "FAIL: cannot assemble $boot_asm"
  exit 1
}
truncate -s 1474560 "$fx/DOS.bin"
# Vector table with the timer and keyboard vectors (8, 9) at F000:0000, where the handler
# block reads the scan code and has its key committed (as the BIOS does), ends the
# interrupt and returns.
head -c 1280 /dev/zero >"$fx/BIOSData/VirtualBIOS_INT.bin"
printf '\x00\x00\x00\xf0\x00\x00\x00\xf0' |
  dd of="$fx/BIOSData/VirtualBIOS_INT.bin" bs=1 seek=32 conv=notrunc 2>/dev/null
{
  printf '\x50\xe4\x60\xe6\xb2\xb0\x20\xe6\x20\x58\xcf'
  head -c 1013 /dev/zero
} >"$fx/BIOSData/VirtualBios_0xf0000.bin"

start fx 80 26 "$fx" TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
expect fx '^VUVUVE TERMINAL FIXTURE' "banner"
expect fx '^╔══╗ ☺ ▒' "CP437 graphics as Unicode"
expect fx '^ Ctrl\+\] quits \| VUVuve - A: DOS\.bin *$' "status line names the quit key and drive A:"
colours="$(tm capture-pane -p -e -t fx)"
# Yellow on blue (1Eh); bright white on red with bit 7 set (CFh): no blink, no bright red.
grep -q $'\e\\[93m\e\\[44mVUVUVE' <<<"$colours" || fail "banner is not yellow on blue"
grep -q $'\e\\[97m\e\\[41m╔' <<<"$colours" || fail "attribute CFh is not bright white on red"
[ "$(tm display-message -p -t fx '#{cursor_y}')" -ge 3 ] || fail "cursor is not below the prompt"

tm send-keys -t fx .
check_key fx a "1E61=a" a
check_key fx A "1E41=A" A
check_key fx "é (UTF-8)" "0082=é" -l é
check_key fx Enter "1C0D" Enter
check_key fx Backspace "0E08" BSpace
check_key fx Tab "0F09" Tab
check_key fx Esc "0100 011B" Escape
check_key fx Up "4800" Up
check_key fx Down "5000" Down
check_key fx Left "4B00" Left
check_key fx Right "4D00" Right
check_key fx Home "4700" Home
check_key fx End "4F00" End
check_key fx PgUp "4900" PPage
check_key fx PgDn "5100" NPage
check_key fx Insert "" IC
check_key fx Delete "" DC
check_key fx F1 "3B00" F1
check_key fx F10 "4400" F10
check_key fx F12 "5800" F12
check_key fx Shift+F1 "5400" S-F1
check_key fx Shift+F5 "5800" S-F5
check_key fx Ctrl+F2 "5F00" C-F2
check_key fx Alt+F3 "6A00" M-F3
check_key fx Ctrl+C "2E03 2E03" C-c
check_key fx Ctrl+Z "2C1A 2C1A" C-z
check_key fx Alt+X "2D00" M-x
check_key fx Ctrl+Up "4800" C-Up

# A Tips box from the processor thread: modal, Enter dismisses it, the halt is reported.
tm send-keys -t fx '!'
expect fx '─ Tips ─' "Tips box frame"
expect fx 'setDispalyMode Unhandle the Display mode' "Tips box text"
expect fx '\[ OK \]' "Tips box button"
tm send-keys -t fx x
sleep 0.3
screen fx | grep -q 'Unhandle the Display mode' || fail "a key other than Enter closed the box"
tm send-keys -t fx Enter
expect fx 'processor halted on an unhandled case' "halt in the status line"
screen fx | grep -q 'Tips' && fail "the Tips box is still shown after Enter"

# A smaller terminal shows what fits and says so; growing again restores the page.
top="$(screen fx | head -n 1)"
tm resize-window -t fx -x 60 -y 20
expect fx '60x20 terminal, 80x25 page' "smaller terminal notice"
[ "$(screen fx | head -n 1)" = "${top:0:60}" ] || fail "the smaller terminal lost the page's top line"
tm resize-window -t fx -x 80 -y 26
expect fx '^ Ctrl\+\] quits \| processor halted' "status line after growing again"
[ "$(screen fx | head -n 1)" = "$top" ] || fail "the page's top line is not back after growing"

tm send-keys -t fx 'C-]'
exited_cleanly fx 0 "Ctrl+]"

# --- 40 columns ----------------------------------------------------------------------------
start narrow 80 26 "$fx" TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
expect narrow '^> ?$' "fixture prompt"
tm send-keys -t narrow '~'
expect narrow '^ *FORTY COLUMNS' "40-column text"
tm send-keys -t narrow z
expect narrow '^2C7A=z' "keys after the mode change"
screen narrow | grep -q 'VUVUVE TERMINAL' && fail "the 80-column page is still shown"
tm send-keys -t narrow 'C-]'
exited_cleanly narrow 0 "Ctrl+] in 40 columns"

# --- --speed: the status line names the speed after the drives (here A:, B: and C:), F12
# switches it and never reaches the guest --
truncate -s 1474560 "$work/b.img" && truncate -s 1048576 "$work/hd.img"
opts="--speed 4.77 --deterministic --fdb ../b.img --hd ../hd.img DOS.bin" start paced 100 26 \
  "$fx" TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
drives='A: DOS\.bin  B: b\.img  C: hd\.img'
expect paced '^> ?$' "fixture prompt at 4.77 MHz"
expect paced "^ Ctrl\\+\\] quits \\| VUVuve - $drives \\| 4\\.77 MHz, deterministic *\$" \
  "status line names the drives and the speed"
tm send-keys -t paced .
check_key paced "F12 with --speed" "" F12
expect paced "\\| VUVuve - $drives \\| max, deterministic *\$" "F12 switches to max"
check_key paced "Shift+F12 with --speed" "" S-F12
expect paced "\\| VUVuve - $drives \\| 4\\.77 MHz, deterministic *\$" "Shift+F12 switches back"
tm send-keys -t paced 'C-]'
exited_cleanly paced 0 "Ctrl+] at 4.77 MHz"

# --- no UTF-8 locale, no colours; ended by SIGTERM -------------------------------------
start plain 80 26 "$fx" TERM=vt100 LANG=C LC_ALL=C
expect plain '^\+==\+ o #' "ASCII stand-ins"
expect plain 'no UTF-8 locale: ASCII stand-ins \| no colours: monochrome' "fallbacks named"
tm send-keys -t plain .
check_key plain "a (monochrome)" "1E61=a" a
kill -TERM "$(cat "$work/plain.pid")"
exited_cleanly plain 143 "SIGTERM" no

# --- no image files: refused before the terminal is taken over ---------------------------
mkdir -p "$work/empty"
start empty 80 26 "$work/empty" TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
expect empty 'vuvuve: no disk image to boot' "missing DOS.bin named at start"
exited_cleanly empty 1 "missing images" no

# --- a crash still gives the terminal back --------------------------------------------
start crash 80 26 "$fx" TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
expect crash '^> ?$' "fixture prompt before the crash"
kill -SEGV "$(cat "$work/crash.pid")"
expect crash '^EXIT=[1-9][0-9]*$' "SIGSEGV: the program ends"
expect crash "^MODES=icrnl opost icanon echo\$" "SIGSEGV: terminal modes restored"
[ "$(tm display-message -p -t crash '#{alternate_on}')" = 0 ] ||
  fail "SIGSEGV: the pane is still on the alternate screen"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "terminal front end: all checks passed"

#!/usr/bin/env bash
# What vuvuve costs while the guest waits for a key: the share of one core the process uses
# and its peak resident memory, with the bundled monitor sitting at its prompt (its clock
# in the title bar still ticking). Measured headless, in the text terminal (under tmux, when
# it is installed) and in the window (under Xvfb, when it is installed).
#
#   bench/idle.sh [BUILD_DIR] [SECONDS]        # defaults: build, 20
#   VUVUVE=/path/to/vuvuve bench/idle.sh build # another binary, with BUILD_DIR/run's files
#   IDLE_MODES="headless window" bench/idle.sh # a choice of headless, terminal, window
#
# Each mode: start the program in BUILD_DIR/run, let it boot for a few seconds, then read
# utime + stime from /proc/PID/stat over SECONDS; peak RSS is VmHWM from /proc/PID/status.
# A benchmark, not a test: the figures depend on the machine and what else runs on it.
set -u

build=${1:-build}
seconds=${2:-20}
settle=${IDLE_SETTLE:-4}
modes=${IDLE_MODES:-headless terminal window}
build=$(cd "$build" && pwd) || exit 1
vuvuve=${VUVUVE:-$build/vuvuve}
run_dir=$build/run
tick=$(getconf CLK_TCK)

if [[ ! -x $vuvuve || ! -d $run_dir ]]; then
  echo "idle.sh: no $vuvuve or $run_dir: build first" >&2
  exit 1
fi

started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
}
trap cleanup EXIT

# utime + stime of a process, in clock ticks.
cpu_ticks() {
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# Measures process $2 and prints one line for mode $1.
measure() {
  local name=$1 pid=$2 before after hwm
  sleep "$settle"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$name: the program ended before the measurement" >&2
    return 1
  fi
  before=$(cpu_ticks "$pid")
  sleep "$seconds"
  after=$(cpu_ticks "$pid")
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  awk -v name="$name" -v t="$((after - before))" -v hz="$tick" -v s="$seconds" -v kb="$hwm" \
    'BEGIN { printf "%-9s CPU %5.2f %% of a core over %d s   peak RSS %6.1f MB\n",
             name, 100 * t / hz / s, s, kb / 1024 }'
}

run_headless() {
  (cd "$run_dir" && exec "$vuvuve" --headless --timeout $((settle + seconds + 30))) \
    >/dev/null 2>&1 &
  local pid=$!
  started+=("$pid")
  measure headless "$pid"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

run_terminal() {
  if ! command -v tmux >/dev/null; then
    echo "terminal: skipped (no tmux)"
    return
  fi
  local session=vuvuve-idle-$$ pid
  tmux new-session -d -s "$session" -x 100 -y 30 -c "$run_dir" \
    "exec env LANG=C.UTF-8 '$vuvuve' --terminal"
  sleep 1
  pid=$(tmux list-panes -t "$session" -F '#{pane_pid}')
  measure terminal "$pid"
  tmux kill-session -t "$session" 2>/dev/null
}

run_window() {
  if ! command -v Xvfb >/dev/null; then
    echo "window: skipped (no Xvfb)"
    return
  fi
  local display xvfb pid
  for display in $(seq 91 120); do
    [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]] || break
  done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  started+=("$xvfb")
  for _ in $(seq 50); do
    [[ -e /tmp/.X11-unix/X$display ]] && break
    sleep 0.1
  done
  (cd "$run_dir" && DISPLAY=":$display" exec "$vuvuve") >/dev/null 2>&1 &
  pid=$!
  started+=("$pid")
  measure window "$pid"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}

echo "vuvuve idle at the monitor prompt: $vuvuve"
for mode in $modes; do
  case $mode in
    headless) run_headless ;;
    terminal) run_terminal ;;
    window) run_window ;;
    *) echo "idle.sh: unknown mode $mode" >&2 ;;
  esac
done

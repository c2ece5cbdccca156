#!/usr/bin/env bash
# Checks vuvuve-debugview: it prints each debug record as "pid tid: text", refuses a second
# viewer under the same name, and exits after --count records. Records are sent with Python
# in the layout the emulator uses (three little-endian 32-bit words, then the text).
# Usage: debugview_test.sh VUVUVE_DEBUGVIEW PYTHON3
set -u
VIEWER=$1
PYTHON=$2
NAME="vuvuve-debugview-test-$$"
OUT=$(mktemp)
trap 'rm -f "$OUT"; [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null' EXIT

"$VIEWER" --name "$NAME" --count 2 >"$OUT" 2>&1 &
PID=$!

# send PID TID TEXT: one record; retried while the viewer is still starting.
send() {
  "$PYTHON" - "$NAME" "$@" <<'PY'
import socket, struct, sys, time
name = b"\0" + sys.argv[1].encode()
pid, tid, text = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].encode()
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
for attempt in range(200):
    try:
        s.sendto(struct.pack("<III", pid, tid, len(text)) + text, name)
        sys.exit(0)
    except OSError:
        time.sleep(0.025)
sys.exit(1)
PY
}

send 4242 7 "ax:4660" || { echo "FAIL: could not send to the viewer"; exit 1; }
# The viewer is listening now (it took the first record and waits for one more).
second=$(timeout 5 "$VIEWER" --name "$NAME" --count 1 2>&1)
status=$?
send 1 2 "" || { echo "FAIL: could not send the second record"; exit 1; }

for _ in $(seq 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.05; done
wait "$PID"
viewer_status=$?
PID=

failures=0
[ "$viewer_status" -eq 0 ] || { echo "FAIL: viewer exit status $viewer_status"; failures=1; }
expected=$'4242 7: ax:4660\n1 2: '
[ "$(cat "$OUT")" = "$expected" ] || { echo "FAIL: viewer printed: $(cat "$OUT")"; failures=1; }
if [ "$status" -ne 1 ] || [[ "$second" != *"another viewer is running"* ]]; then
  echo "FAIL: second viewer: status $status, said: $second"
  failures=1
fi
[ "$failures" -eq 0 ] && echo "debugview checks passed"
exit "$failures"

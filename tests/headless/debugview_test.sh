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

"$PYTHON" - "$NAME" <<'PY' || { echo "FAIL: could not send records"; exit 1; }
import socket, struct, sys, time
name = b"\0" + sys.argv[1].encode()
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
def record(pid, tid, text):
    return struct.pack("<III", pid, tid, len(text)) + text
for attempt in range(200):  # the viewer may still be starting
    try:
        s.sendto(record(4242, 7, b"ax:4660"), name)
        break
    except OSError:
        time.sleep(0.025)
else:
    sys.exit(1)
s.sendto(record(1, 2, b""), name)
PY

second=$("$VIEWER" --name "$NAME" --count 1 2>&1)
status=$?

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

#!/usr/bin/env bash
# The unit and machine tests of the Windows build, run under Wine. Passes only when the
# program ran to its end and its report counts no failure: a program that dies under Wine
# (its debugger takes over) can leave an exit status of 0, so the XML report is the proof.
# Usage: unit_tests.sh BUILD_WINDOWS [extra GoogleTest options]
set -u

BUILD=$(realpath "$1")
shift
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$BUILD/wineprefix}
REPORT=$BUILD/tests/windows/unit-tests.xml

# Tests left out under Wine, each with its reason. Keep this list short: a test that fails
# here for a Windows reason is a fault of the Windows build to fix, not to list.
excluded=(
)
filter=
if [ ${#excluded[@]} -gt 0 ]; then
  filter="--gtest_filter=-$(IFS=:; echo "${excluded[*]}")"
fi

rm -f "$REPORT"
# The tests run in the build folder; the report's path is relative to it (a Unix path
# would be no absolute path to the Windows program).
(cd "$BUILD" && timeout 600 wine tests/windows/vuvuve-tests.exe --gtest_brief=1 \
  --gtest_output="xml:${REPORT#"$BUILD"/}" ${filter:+"$filter"} "$@")
rc=$?
wineserver -k 2>/dev/null

if [ $rc = 124 ]; then
  echo "windows unit tests: timed out after 600 s" >&2
  exit 1
fi
if [ ! -s "$REPORT" ]; then
  echo "windows unit tests: no report: the program did not run to its end (status $rc)" >&2
  exit 1
fi
summary=$(grep -m1 -o '<testsuites tests="[0-9]*" failures="[0-9]*" disabled="[0-9]*" errors="[0-9]*"' \
  "$REPORT")
if [ $rc != 0 ] || ! grep -q 'failures="0" disabled="[0-9]*" errors="0"' <<<"$summary"; then
  echo "windows unit tests: failed (status $rc; ${summary#<testsuites })" >&2
  exit 1
fi
echo "windows unit tests: PASS (${summary#<testsuites })"

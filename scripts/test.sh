#!/usr/bin/env bash
# Runs the whole suite under Wine: scripts/test.sh [BUILD_DIR] [ctest regex]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
FILTER=${2:-}
TOV_FORCE_XVFB=1
# Wine's own error messages stay on for the tests: a program that Wine cannot
# start then says why in its test's output. They go to the Linux error output
# of the process tree, never into a child's pipes.
TOV_WINEDEBUG=${TOV_WINEDEBUG:--all,err+all}
. scripts/wine-env.sh "$BUILD"
trap wine_stop EXIT
wine_start
SERVER=$(wine_server_pid)
# Wine closes the desktop a second after its last user has gone, and the next
# test that needs one starts the desktop process again: that process inherits
# the test's output and holds it open while other tests keep the desktop busy,
# so ctest waits for a test that has long ended until its timeout. A keeper
# that uses the desktop for the whole run keeps it open; wine_stop ends it
# with the wineserver.
KEEPER="$BUILD/tests/bin/desktop_keeper_gui.exe"
if [ -f "$KEEPER" ]; then
  wine "$KEEPER" </dev/null >/dev/null 2>&1 {TOV_LOCK_FD}>&- &
  # Running, and the desktop with it, before the first test.
  for _ in $(seq 50); do pgrep -f desktop_keeper_gui.exe >/dev/null && break; sleep 0.1; done
  wine rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1 </dev/null {TOV_LOCK_FD}>&- || true
fi
# A test that fails is run once more; a test that fails twice fails the run.
# A test that passes only on its second run is named in the summary, and the
# output of its first run is kept in $BUILD/first-runs.
args=(--test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 180)
FAILED_LOG="$BUILD/Testing/Temporary/LastTestsFailed.log"
FIRST="$BUILD/first-runs"
# A program ended from outside, as when its wineserver goes, exits with 0
# although its test never ended: a test counts as passed only when
# GoogleTest gave its verdict. The others are added to the failed list.
unfinished() {
  awk '/^[0-9]+\/[0-9]+ Testing: / { n = $1; sub(/\/.*/, "", n); name = substr($0, index($0, "Testing: ") + 9); done = 0 }
       /^\[  PASSED  \] 1 test\.$/ || /^\[  SKIPPED \] / { done = 1 }
       /^Test Passed\.$/ && !done { print n ":" name }' "$BUILD/Testing/Temporary/LastTest.log"
}
server_lost=
check_run() {
  local ended=
  [ -f "$BUILD/Testing/Temporary/LastTest.log" ] && ended=$(unfinished)
  if [ -n "$ended" ]; then
    echo "Counted as failed, their program ended before their test did:"
    printf '%s\n' "$ended" | cut -d: -f2- | sed 's/^/  /'
    printf '%s\n' "$ended" >> "$FAILED_LOG"
    rc=1
  fi
  if [ -z "$server_lost" ] && [ -n "$SERVER" ] && ! kill -0 "$SERVER" 2>/dev/null; then
    echo "The wineserver of $WINEPREFIX ended during the run: the programs running then ended with it"
    server_lost=1
  fi
}
start=$(date +%s)
rm -rf "$FIRST" "$FAILED_LOG"
rc=0
filter=()
[ -n "$FILTER" ] && filter=(-R "$FILTER")
ctest "${args[@]}" --no-tests=error "${filter[@]}" || rc=$?
check_run
if [ "$rc" -ne 0 ] && [ -s "$FAILED_LOG" ]; then
  mkdir -p "$FIRST"
  cut -d: -f2- "$FAILED_LOG" > "$FIRST/failed.txt"
  cp "$BUILD/Testing/Temporary/LastTest.log" "$FIRST/LastTest.log"
  while IFS= read -r name; do
    awk -v n="$name" 'index($0, "Testing: ") && substr($0, index($0, "Testing: ") + 9) == n {on = 1}
                      on {print}
                      on && index($0, "\"" n "\" end time") == 1 {exit}' \
        "$FIRST/LastTest.log" > "$FIRST/$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_').log"
  done < "$FIRST/failed.txt"
  echo "Running the $(wc -l < "$FIRST/failed.txt") failed test(s) once more"
  rc=0
  ctest "${args[@]}" --rerun-failed || rc=$?
  check_run
  again=()
  [ "$rc" -ne 0 ] && [ -s "$FAILED_LOG" ] && mapfile -t again < <(cut -d: -f2- "$FAILED_LOG")
  passed=()
  while IFS= read -r name; do
    failed_twice=
    for a in "${again[@]}"; do [ "$a" = "$name" ] && failed_twice=1; done
    [ -z "$failed_twice" ] && passed+=("$name")
  done < "$FIRST/failed.txt"
  if [ ${#passed[@]} -gt 0 ]; then
    echo "Passed only on their second run (first run's output in $FIRST):"
    printf '  %s\n' "${passed[@]}"
  fi
  if [ ${#again[@]} -gt 0 ]; then
    echo "Failed twice:"
    printf '  %s\n' "${again[@]}"
  fi
fi
[ -n "$server_lost" ] && rc=1
echo "Suite took $(( $(date +%s) - start )) s"
exit "$rc"

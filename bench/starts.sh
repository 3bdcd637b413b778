#!/usr/bin/env bash
# Start-up benchmark: starts a small console program N times, 8 at a time,
# with address randomization as the system has it and then turned off as the
# scripts run Wine, and prints how many starts Wine could not finish. With
# randomization about one start in 7,000 ends at once with exit code 1 and
# "failed to map the shared user data".
# Usage: bench/starts.sh [BUILD_DIR] [STARTS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N=${2:-20000}
make -s build-all BUILD="$BUILD" >/dev/null
PROG="$(cd "$BUILD" && pwd)/tests/bin/pipe_child.exe"
TOV_WINEDEBUG=-all,err+all
. scripts/wine-env.sh "$BUILD"
trap wine_stop EXIT
wine_start
OUT="$BUILD/bench/starts"
mkdir -p "$OUT"
one() {
  local out rc=0
  out=$("$@" /usr/lib/wine/wine64 "$PROG" exit 0 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || printf 'exit code %s: %s\n' "$rc" "$(tr '\n' ' ' <<<"$out")"
}
export -f one
export PROG
for layout in random fixed; do
  pre=
  [ "$layout" = fixed ] && pre="${TOV_FIXED_LAYOUT[*]}"
  [ "$layout" = fixed ] && [ -z "$pre" ] && { echo "fixed: cannot be measured here"; continue; }
  start=$(date +%s)
  seq "$N" | xargs -P8 -I{} bash -c "one $pre" >"$OUT/$layout.txt" {TOV_LOCK_FD}>&-
  echo "$layout layout: $N starts in $(( $(date +%s) - start )) s, $(grep -c . "$OUT/$layout.txt" || true) failed"
  sort "$OUT/$layout.txt" | sed 's/^[0-9a-f]*:err/err/' | uniq -c | sed 's/^/  /'
done

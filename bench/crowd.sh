#!/usr/bin/env bash
# The request road under a crowd: bench/crowd.sh [BUILD_DIR]
# Measures the 4 KiB rate and p99 latency at 8 clients (ab, non-keep-alive)
# alone, with 2,000 idle connections open, and with 2,000 idle and 500
# slow-body clients; prints the server's thread count and RSS in each phase
# and 60 s after the crowd has left. Also prints the cost of one wake-up
# among the idle sockets for WSAPoll and for a completion port.
# Prints figures only; it asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N4K=${N4K:-4000}
IDLE=${IDLE:-2000}
SLOW=${SLOW:-500}
ROUNDS=${ROUNDS:-3}
AFTER=${AFTER:-60}

. bench/common.sh
start_host
URL="http://127.0.0.1:$HPORT/file4k.html"

# Starts a crowd and waits until it stands: crowd KIND COUNT -> its pid in CROWD_PID.
crowd() {
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  python3 bench/crowd.py "$HPORT" "$1" "$2" >"$fifo" &
  CROWD_PID=$!
  PIDS+=("$CROWD_PID")
  local line; read -r line <"$fifo"; rm -f "$fifo"
}

phase() {
  ab -r -n 200 -c 8 "$URL" >/dev/null 2>&1 || true
  local best=
  for _ in $(seq 1 "$ROUNDS"); do keep_best best "$(run_ab "$URL" "$N4K" 8)"; done
  read -r rps t p50 p99 kb f <<<"$best"
  printf '%-34s %10s %8s %8s %7s %8s %9s\n' "$1" "$rps" "$p50" "$p99" "$f" "$(threads "$HOST_PID")" "$(rss_kb "$HOST_PID")"
  PHASE_RPS=$rps
}

echo "Wine $(w --version 2>/dev/null), $(nproc) cores; ab -c 8 non-keep-alive, 4 KiB file; best of $ROUNDS runs"
w "$OUT/event_probe.exe" 2000 300 2>/dev/null || true
echo
sleep 2
printf '%-34s %10s %8s %8s %7s %8s %9s\n' "phase" "req/s" "p50 ms" "p99 ms" "failed" "threads" "rss KiB"
printf '%-34s %10s %8s %8s %7s %8s %9s\n' "resting" "-" "-" "-" "-" "$(threads "$HOST_PID")" "$(rss_kb "$HOST_PID")"
rest_threads=$(threads "$HOST_PID"); rest_rss=$(rss_kb "$HOST_PID")
phase "alone"; alone=$PHASE_RPS
crowd idle "$IDLE"; IDLE_PID=$CROWD_PID
phase "$IDLE idle"; with_idle=$PHASE_RPS
crowd slow "$SLOW"; SLOW_PID=$CROWD_PID
phase "$IDLE idle + $SLOW slow bodies"; with_all=$PHASE_RPS
kill "$IDLE_PID" "$SLOW_PID" 2>/dev/null || true
wait "$IDLE_PID" "$SLOW_PID" 2>/dev/null || true
sleep "$AFTER"
printf '%-34s %10s %8s %8s %7s %8s %9s\n' "${AFTER} s after the crowd left" "-" "-" "-" "-" "$(threads "$HOST_PID")" "$(rss_kb "$HOST_PID")"
echo
awk -v a="$alone" -v b="$with_idle" -v c="$with_all" \
  'BEGIN {printf "rate with the idle crowd %.2f of alone, with idle and slow %.2f\n", b / a, c / a}'
echo "resting: $rest_threads threads, $rest_rss KiB; peak rss $(hwm_kb "$HOST_PID") KiB"

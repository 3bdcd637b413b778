#!/usr/bin/env bash
# The request road under a crowd: bench/crowd.sh [BUILD_DIR]
# Measures the 4 KiB rate and p99 latency at 8 clients (ab, non-keep-alive)
# alone; with 10,000 silent connections; with 3,000 slow readers of a 1 MiB
# answer (1 KiB every 3 s each); with 2,000 idle and 500 slow-body clients;
# at the bounds: 12,000 silent connections (the connection bound, so every
# GET sheds one), 12,000 unfinished 63 KiB heads (far beyond the memory
# bound), the four slowhttptest attacks (slow heads, slow bodies, slow reads,
# ranges) and silent connections at once, and 500 clients that never read a
# 100 MiB answer. Also the time a GET takes behind 10,000 connections opened
# at once.
# Prints the server's thread count and RSS in each phase and 60 s after the
# crowd has left, and each phase against the targets: no failed GET, rate at
# least 0.8 of alone, p99 under 100 ms, threads under 100, RSS under 300 MB;
# at the end within 10 threads and 30 MB of rest. Also prints the cost of one
# wake-up among idle sockets for WSAPoll and for a completion port.
# PHASES picks phases (default all): silent readers bodies burst bound heads
# attacks nonreaders.
# Prints figures only; it asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N4K=${N4K:-4000}
SILENT=${SILENT:-10000}
READERS=${READERS:-3000}
IDLE=${IDLE:-2000}
SLOW=${SLOW:-500}
ROUNDS=${ROUNDS:-3}
AFTER=${AFTER:-60}
BOUND=${BOUND:-12000}
HEADS=${HEADS:-12000}
ATTACK=${ATTACK:-4000}
NONREAD=${NONREAD:-500}
BURST=${BURST:-10000}
PHASES=${PHASES:-silent readers bodies burst bound heads attacks nonreaders}
want() { [[ " $PHASES " == *" $1 "* ]]; }
if want attacks && ! command -v slowhttptest >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y slowhttptest >/dev/null
fi

. bench/common.sh
start_host
URL="http://127.0.0.1:$HPORT/file4k.html"
if want nonreaders; then
  head -c $((100 << 20)) /dev/zero >"$OUT/site/wwwroot/file100m.bin"
fi

# Starts a crowd and waits until it stands: crowd KIND COUNT -> its pid in CROWD_PID.
crowd() {
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  python3 bench/crowd.py "$HPORT" "$1" "$2" >"$fifo" &
  CROWD_PID=$!
  PIDS+=("$CROWD_PID")
  local line; read -r line <"$fifo"; rm -f "$fifo"
  sleep 3  # the last of them reach the server
}

leave() {
  kill "$@" 2>/dev/null || true
  wait "$@" 2>/dev/null || true
}

row() { printf '%-34s %9s %7s %7s %6s %8s %9s  %s\n' "$@"; }

# phase NAME: the best rate of ROUNDS runs, the worst p99 and all failed
# GETs, with the server's threads and RSS.
phase() {
  ab -r -n 200 -c 8 "$URL" >/dev/null 2>&1 || true
  local best= worst=0 failed=0 line
  for _ in $(seq 1 "$ROUNDS"); do
    line=$(run_ab "$URL" "$N4K" 8)
    keep_best best "$line"
    read -r _ _ _ p99 _ f <<<"$line"
    worst=$(awk -v a="$worst" -v b="${p99:-0}" 'BEGIN {print (b > a ? b : a)}')
    failed=$((failed + ${f:-0}))
  done
  read -r rps t p50 p99 kb f <<<"$best"
  p99=$worst f=$failed
  local th rss verdict
  th=$(threads "$HOST_PID"); rss=$(rss_kb "$HOST_PID")
  verdict=$(awk -v f="${f:-0}" -v r="$rps" -v a="${ALONE:-$rps}" -v p="$p99" -v th="$th" -v m="$rss" 'BEGIN {
    v = sprintf("%.2f of alone", r / a)
    if (r < 0.8 * a) v = v " RATE-MISS"
    if (f > 0) v = v " FAILED-MISS"
    if (p >= 100) v = v " P99-MISS"
    if (th >= 100) v = v " THREADS-MISS"
    if (m >= 300 * 1024) v = v " RSS-MISS"
    print v }')
  row "$1" "$rps" "$p50" "$p99" "$f" "$th" "$rss" "$verdict"
  PHASE_RPS=$rps
}

# crowd_phase PHASE KIND COUNT NAME: a phase under one crowd, when PHASES has it.
crowd_phase() {
  want "$1" || return 0
  crowd "$2" "$3"; local p=$CROWD_PID
  phase "$4"
  leave "$p"
}

echo "Wine $(w --version 2>/dev/null), $(nproc) cores; ab -c 8 non-keep-alive, 4 KiB file; best of $ROUNDS runs"
w "$OUT/event_probe.exe" 2000 300 2>/dev/null || true
echo
sleep 2
row "phase" "req/s" "p50 ms" "p99 ms" "failed" "threads" "rss KiB" "against the targets"
rest_threads=$(threads "$HOST_PID"); rest_rss=$(rss_kb "$HOST_PID")
row "resting" "-" "-" "-" "-" "$rest_threads" "$rest_rss" ""
phase "alone"; ALONE=$PHASE_RPS
crowd_phase silent idle "$SILENT" "$SILENT silent"
crowd_phase readers reader "$READERS" "$READERS slow readers of 1 MiB"
if want bodies; then
  crowd idle "$IDLE"; P1=$CROWD_PID
  crowd slow "$SLOW"; P2=$CROWD_PID
  phase "$IDLE idle + $SLOW slow bodies"
  leave "$P1" "$P2"
fi
if want burst; then
  # A GET sent right behind a burst of silent connections opened at once.
  python3 bench/burst.py "$HPORT" "$BURST"
  sleep 3
fi
crowd_phase bound idle "$BOUND" "$BOUND silent, at the bound"
crowd_phase heads head "$HEADS" "$HEADS unfinished 63 KiB heads"
if want attacks; then
  # Each attack keeps its connections for the whole phase.
  sh_base=(-c "$ATTACK" -r 2000 -l 600 -p 3)
  slowhttptest -H "${sh_base[@]}" -i 10 -x 24 -u "$URL" >/dev/null 2>&1 & PIDS+=("$!"); A1=$!
  slowhttptest -B "${sh_base[@]}" -i 10 -s 8192 -x 10 -u "$URL" >/dev/null 2>&1 & PIDS+=("$!"); A2=$!
  slowhttptest -X "${sh_base[@]}" -w 512 -y 1024 -n 5 -z 32 -k 3 \
    -u "http://127.0.0.1:$HPORT/file1m.bin" >/dev/null 2>&1 & PIDS+=("$!"); A3=$!
  slowhttptest -R "${sh_base[@]}" -a 10 -b 3000 -u "$URL" >/dev/null 2>&1 & PIDS+=("$!"); A4=$!
  crowd idle "$ATTACK"; P=$CROWD_PID
  sleep 2
  phase "4 slowhttptest attacks + $ATTACK silent, ${ATTACK} each"
  leave "$P" "$A1" "$A2" "$A3" "$A4"
fi
crowd_phase nonreaders nonreader "$NONREAD" "$NONREAD non-readers of 100 MiB"
sleep "$AFTER"
th=$(threads "$HOST_PID"); rss=$(rss_kb "$HOST_PID")
row "${AFTER} s after the crowd left" "-" "-" "-" "-" "$th" "$rss" \
  "$(awk -v t="$th" -v r="$rss" -v t0="$rest_threads" -v r0="$rest_rss" 'BEGIN {
      v = sprintf("%+d threads, %+d KiB of rest", t - t0, r - r0)
      if (t - t0 > 10) v = v " THREADS-MISS"
      if (r - r0 > 30 * 1024) v = v " RSS-MISS"
      print v }')"
echo
phase "alone again"
echo "peak rss $(hwm_kb "$HOST_PID") KiB"

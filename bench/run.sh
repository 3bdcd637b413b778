#!/usr/bin/env bash
# Load benchmark of the request road under Wine: bench/run.sh [BUILD_DIR]
# Builds the server libraries, a bench host (the request road on a free port)
# and a minimal Winsock pool server (the floor), then loads both with ab,
# non-keep-alive, at 1, 8, 64 and 256 clients for a 4 KiB file and at 1, 8
# and 64 for a 1 MiB file. bench/crowd.sh measures it under a crowd of idle
# and slow clients.
# Prints figures only; it asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N4K=${N4K:-4000}
N1M=${N1M:-400}

. bench/common.sh
start_floor
start_host
curl -s -o /dev/null -w '' "http://127.0.0.1:$HPORT/file4k.html"
size=$(curl -s "http://127.0.0.1:$HPORT/file1m.bin" | wc -c)
[ "$size" = 1048576 ] || { echo "1 MiB file came back with $size bytes" >&2; exit 1; }

ROUNDS=${ROUNDS:-3}
echo "Wine $(w --version 2>/dev/null), $(nproc) cores; ab non-keep-alive; best of $ROUNDS runs each"
echo "floor: minimal Winsock server, pool of 8 threads, fixed 4 KiB answer"
echo
printf '%-22s %8s %10s %10s %8s %8s %9s %7s\n' "run" "clients" "req/s" "mean ms" "p50 ms" "p99 ms" "MB/s" "failed"
# Floor and server take turns, ROUNDS times, and the best run of each counts,
# so that load from elsewhere on the machine weighs on both alike.
for c in 1 8 64 256; do
  ab -r -n 200 -c "$c" "http://127.0.0.1:$FPORT/" >/dev/null 2>&1 || true
  ab -r -n 200 -c "$c" "http://127.0.0.1:$HPORT/file4k.html" >/dev/null 2>&1 || true
  fbest= hbest=
  for _ in $(seq 1 "$ROUNDS"); do
    keep_best fbest "$(run_ab "http://127.0.0.1:$FPORT/" "$N4K" "$c")"
    keep_best hbest "$(run_ab "http://127.0.0.1:$HPORT/file4k.html" "$N4K" "$c")"
  done
  read -r frps ft fp50 fp99 fkb ff <<<"$fbest"
  read -r rps t p50 p99 kb f <<<"$hbest"
  ratio=$(awk -v a="$rps" -v b="$frps" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "?"}')
  printf '%-22s %8s %10s %10s %8s %8s %9s %7s\n' "floor 4 KiB" "$c" "$frps" "$ft" "$fp50" "$fp99" "-" "$ff"
  printf '%-22s %8s %10s %10s %8s %8s %9s %7s   %s of floor\n' "TovWebServer 4 KiB" "$c" "$rps" "$t" "$p50" "$p99" "-" "$f" "$ratio"
done
rss_before=$(rss_kb "$HOST_PID")
for c in 1 8 64; do
  mbest=
  for _ in $(seq 1 "$ROUNDS"); do
    keep_best mbest "$(run_ab "http://127.0.0.1:$HPORT/file1m.bin" "$N1M" "$c")"
  done
  read -r rps t p50 p99 kb f <<<"$mbest"
  mbs=$(awk -v k="$kb" 'BEGIN {printf "%.1f", k / 1024}')
  printf '%-22s %8s %10s %10s %8s %8s %9s %7s   rss %s KiB\n' "TovWebServer 1 MiB" "$c" "$rps" "$t" "$p50" "$p99" "$mbs" "$f" "$(rss_kb "$HOST_PID")"
done
echo
echo "server memory: rss before the 1 MiB runs ${rss_before} KiB, after $(rss_kb "$HOST_PID") KiB, peak $(hwm_kb "$HOST_PID") KiB"

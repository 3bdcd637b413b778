#!/usr/bin/env bash
# Load benchmark of the request road under Wine: bench/run.sh [BUILD_DIR]
# Builds the server libraries, a bench host (the request road on a free port)
# and two minimal Winsock pool servers, the floors: the pool floor sends a
# fixed 4 KiB answer from memory; the file floor per request looks the file
# up, opens it with others allowed to read but not to write, reads it whole,
# closes it and sends head and body with one blocking send. Loads them with
# ab, non-keep-alive, for a 4 KiB and a 1 MiB file at 1, 8, 64, 256 and 512
# clients. Server and floors take turns in each round, and the shares are
# taken inside each round, so that load from elsewhere on the machine weighs
# on all of them alike. bench/crowd.sh measures it under a crowd of idle and
# slow clients.
# Prints figures only; it asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N4K=${N4K:-4000}
N1M=${N1M:-400}
CLIENTS=${CLIENTS:-1 8 64 256 512}
ROUNDS=${ROUNDS:-3}

. bench/common.sh
start_floor
start_file_floor
start_host
for port in "$FFPORT" "$HPORT"; do
  size=$(curl -s "http://127.0.0.1:$port/file1m.bin" | wc -c)
  [ "$size" = 1048576 ] || { echo "1 MiB file came back with $size bytes from port $port" >&2; exit 1; }
done

# The median of its arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
share() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "?"}'; }
row() { printf '%-20s %7s %9s %9s %7s %8s %8s %6s' "$@"; }

echo "Wine $(w --version 2>/dev/null), $(nproc) cores; ab non-keep-alive; $ROUNDS interleaved rounds,"
echo "best run of each shown, shares are the median of the shares inside each round (and their range)"
echo "pool floor: minimal Winsock server, pool of 8 threads, fixed 4 KiB answer from memory"
echo "file floor: the same pool, per request GetFileAttributesEx, CreateFile (share read), ReadFile whole, CloseHandle, one send"
rss_before=
for file in file4k.html file1m.bin; do
  echo
  row "run" "clients" "req/s" "mean ms" "p50 ms" "p99 ms" "MB/s" "failed"; echo
  for c in $CLIENTS; do
    if [ "$file" = file4k.html ]; then
      n=$N4K
    else
      n=$N1M
      [ -n "$rss_before" ] || rss_before=$(rss_kb "$HOST_PID")
    fi
    [ "$n" -ge $((2 * c)) ] || n=$((2 * c))
    for port in "$FPORT" "$FFPORT" "$HPORT"; do
      ab -r -n "$((c > 100 ? 2 * c : 200))" -c "$c" "http://127.0.0.1:$port/$file" >/dev/null 2>&1 || true
    done
    pbest= fbest= hbest= pshares=() fshares=()
    for _ in $(seq 1 "$ROUNDS"); do
      if [ "$file" = file4k.html ]; then
        p=$(run_ab "http://127.0.0.1:$FPORT/" "$n" "$c"); keep_best pbest "$p"
      fi
      f=$(run_ab "http://127.0.0.1:$FFPORT/$file" "$n" "$c"); keep_best fbest "$f"
      h=$(run_ab "http://127.0.0.1:$HPORT/$file" "$n" "$c"); keep_best hbest "$h"
      [ -z "$pbest" ] || pshares+=("$(share "${h%% *}" "${p%% *}")")
      fshares+=("$(share "${h%% *}" "${f%% *}")")
    done
    for line in "pool floor:$pbest" "file floor:$fbest" "TovWebServer:$hbest"; do
      name=${line%%:*} fig=${line#*:}
      [ -n "$fig" ] || continue
      read -r rps t p50 p99 kb failed <<<"$fig"
      mbs=$(awk -v k="$kb" 'BEGIN {printf "%.1f", k / 1024}')
      row "$name ${file%%.*}" "$c" "$rps" "$t" "$p50" "$p99" "$mbs" "$failed"
      if [ "$name" = TovWebServer ]; then
        printf '   %s of file floor (%s)' "$(median "${fshares[@]}")" "$(IFS=' '; echo "${fshares[*]}")"
        [ "${#pshares[@]}" = 0 ] || printf ', %s of pool floor (%s)' "$(median "${pshares[@]}")" "$(IFS=' '; echo "${pshares[*]}")"
        [ "$file" = file4k.html ] || printf ', rss %s KiB' "$(rss_kb "$HOST_PID")"
      fi
      echo
    done
  done
done
echo
echo "server memory: rss before the 1 MiB runs ${rss_before} KiB, after $(rss_kb "$HOST_PID") KiB, peak $(hwm_kb "$HOST_PID") KiB"

#!/usr/bin/env bash
# Load benchmark of the request road under Wine: bench/run.sh [BUILD_DIR]
# Builds the server libraries, a bench host (the request road on a free port)
# and a minimal Winsock pool server (the floor), then loads both with ab,
# non-keep-alive, at 1, 8 and 64 clients, for a 4 KiB and a 1 MiB file.
# Prints figures only; it asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N4K=${N4K:-4000}
N1M=${N1M:-400}

scripts/deps.sh
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
OUT="$BUILD/bench"
mkdir -p "$OUT/site/wwwroot"
cmake --build "$BUILD" -j "$(nproc)" --target tovweb >"$OUT/build.log" 2>&1 || { cat "$OUT/build.log"; exit 1; }
CXX=x86_64-w64-mingw32-g++-posix
FLAGS=(-std=c++17 -O2 -static -Wall -Wextra -finput-charset=UTF-8 -fexec-charset=GBK
       -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DNOMINMAX -I.)
LIBS=()
for l in tovweb tovcore tovui tovhttp tovsvc tovrtl; do
  [ -f "$BUILD/lib$l.a" ] && LIBS+=("$BUILD/lib$l.a")
done
WINLIBS=(-lws2_32 -lmswsock -lcomctl32 -lcomdlg32 -lshell32 -lole32 -loleaut32 -luuid -lgdi32
         -luser32 -ladvapi32 -lversion -lshlwapi -lwindowscodecs)
$CXX "${FLAGS[@]}" bench/bench_host.cpp -o "$OUT/bench_host.exe" -Wl,--start-group "${LIBS[@]}" -Wl,--end-group "${WINLIBS[@]}"
$CXX "${FLAGS[@]}" bench/floor_server.cpp -o "$OUT/floor_server.exe" -lws2_32

head -c 4096 /dev/urandom >"$OUT/site/wwwroot/file4k.html"
head -c 1048576 /dev/urandom >"$OUT/site/wwwroot/file1m.bin"

. scripts/wine-env.sh "$BUILD"
HOST_PID= FLOOR_PID=
cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null || true
  [ -n "$FLOOR_PID" ] && kill "$FLOOR_PID" 2>/dev/null || true
  wine_stop
}
trap cleanup EXIT
wine_start
# The locale is for the Windows programs only; the shell here need not know it.
WINE_LC=${LC_ALL:-}
unset LC_ALL
w() { env LC_ALL="$WINE_LC" wine "$@"; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_up() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "server on port $1 did not come up" >&2; exit 1
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"; }
hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"; }

FPORT=$(free_port)
env LC_ALL="$WINE_LC" wine "$OUT/floor_server.exe" "$FPORT" 8 >/dev/null 2>&1 &
FLOOR_PID=$!
HPORT=$(free_port)
WINDIR_SITE=$(env LC_ALL="$WINE_LC" winepath -w "$OUT/site" 2>/dev/null)
env LC_ALL="$WINE_LC" wine "$OUT/bench_host.exe" "$HPORT" "$WINDIR_SITE" >/dev/null 2>&1 &
HOST_PID=$!
wait_up "$FPORT"
wait_up "$HPORT"
curl -s -o /dev/null -w '' "http://127.0.0.1:$HPORT/file4k.html"
size=$(curl -s "http://127.0.0.1:$HPORT/file1m.bin" | wc -c)
[ "$size" = 1048576 ] || { echo "1 MiB file came back with $size bytes" >&2; exit 1; }

# ab URL N C -> "rps mean_ms p50 p99 kbps failed"
run_ab() {
  local out
  out=$(ab -r -n "$2" -c "$3" "$1" 2>&1) || true
  awk '
    /^Requests per second/ {rps=$4}
    /^Time per request/ && !t {t=$4}
    /^Transfer rate/ {kb=$3}
    /^Failed requests/ {f=$3}
    /^  50%/ {p50=$2}
    /^  99%/ {p99=$2}
    END {printf "%s %s %s %s %s %s\n", rps, t, p50, p99, kb, f}' <<<"$out"
}

ROUNDS=${ROUNDS:-3}
# Keeps in the variable named $1 the better (higher req/s) of its line and $2.
keep_best() {
  local cur=${!1}
  if [ -z "$cur" ] || awk -v a="${2%% *}" -v b="${cur%% *}" 'BEGIN {exit !(a > b)}'; then
    printf -v "$1" '%s' "$2"
  fi
}
echo "Wine $(w --version 2>/dev/null), $(nproc) cores; ab non-keep-alive; best of $ROUNDS runs each"
echo "floor: minimal Winsock server, pool of 8 threads, fixed 4 KiB answer"
echo
printf '%-22s %8s %10s %10s %8s %8s %9s %7s\n' "run" "clients" "req/s" "mean ms" "p50 ms" "p99 ms" "MB/s" "failed"
# Floor and server take turns, ROUNDS times, and the best run of each counts,
# so that load from elsewhere on the machine weighs on both alike.
for c in 1 8 64; do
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

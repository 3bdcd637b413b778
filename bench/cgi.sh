#!/usr/bin/env bash
# CGI benchmark: requests per second and latency of a CGI program that prints
# a head and a body, at 1 and 8 concurrent clients, against a spawn floor: a
# GUI program that starts the same program the way the runner does, in a loop.
# Usage: bench/cgi.sh [BUILD_DIR] [REQUESTS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N=${2:-200}
make -s build-all BUILD="$BUILD" >/dev/null
CXX=x86_64-w64-mingw32-g++-posix
OUT="$BUILD/bench/cgi"
rm -rf "$OUT"
mkdir -p "$OUT/wwwroot"
# The host links the server's own libraries, as TovWebServer does.
LIBS=()
for l in tovweb tovcore tovui tovhttp tovsvc tovrtl; do
  [ -f "$BUILD/lib$l.a" ] && LIBS+=("$BUILD/lib$l.a")
done
$CXX -std=c++17 -O2 -static -mwindows -finput-charset=UTF-8 -fexec-charset=GBK \
    -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DNOMINMAX -I. bench/cgi_host.cpp \
    -Wl,--start-group "${LIBS[@]}" -Wl,--end-group \
    -lws2_32 -lmswsock -lcomctl32 -lcomdlg32 -lshell32 -lole32 -loleaut32 -luuid -lgdi32 \
    -luser32 -ladvapi32 -lversion -lshlwapi -lwindowscodecs -o "$OUT/cgi_host.exe"
cp "$BUILD/tests/bin/cgi_head.exe" "$OUT/wwwroot/head.exe"
cp "$BUILD/tests/bin/cgi_spawnfloor_gui.exe" "$OUT/"

. scripts/wine-env.sh "$BUILD"
HOST_PID=
cleanup() {
  touch "$OUT/stop"
  if [ -n "$HOST_PID" ]; then
    for _ in $(seq 50); do kill -0 "$HOST_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$HOST_PID" 2>/dev/null || true
  fi
  wine_stop
}
trap cleanup EXIT
wine_start

WOUT=$(winepath -w "$OUT")
wine "$OUT/cgi_host.exe" "$WOUT\\port" "$WOUT\\stop" >/dev/null 2>&1 &
HOST_PID=$!
for _ in $(seq 100); do [ -s "$OUT/port" ] && break; sleep 0.2; done
PORT=$(tr -d '\r\n' < "$OUT/port")
URL="http://127.0.0.1:$PORT/head.exe"
curl -s "$URL" >/dev/null; curl -s "$URL" >/dev/null  # warm up

# The two are measured in turns (ROUNDS rounds of N/ROUNDS each) so that the
# load of the machine weighs on both alike.
ROUNDS=${ROUNDS:-8}
PER=$(( N / ROUNDS ))

# ab: "requests seconds latency-ms failed" for PER requests at C clients.
run_ab() {
  ab -q -n "$PER" -c "$1" "$URL" 2>/dev/null |
    awk -F: '/^Complete requests/ {n=$2+0}
             /^Failed requests/ {fail=$2+0}
             /^Time taken for tests/ {split($2,a," "); secs=a[1]}
             /^Time per request/ && !t {split($2,a," "); lat=a[1]; t=1}
             END {printf "%d %s %s %d\n", n, secs, lat, fail}'
}
# The floor: "runs seconds latency-ms failed" for T loops of PER/T starts each.
run_floor() {
  local t=$1 per=$(( PER / $1 ))
  rm -f "$OUT/floor"
  wine "$OUT/cgi_spawnfloor_gui.exe" "$t" "$per" "$WOUT\\floor" "$WOUT\\wwwroot\\head.exe" \
      >/dev/null 2>&1
  tr -d '\r' < "$OUT/floor" | awk -v t="$t" '{split($1,r,"="); split($2,m,"="); split($3,f,"=");
       printf "%d %.3f %.1f %d\n", r[2], m[2] / 1000, m[2] * t / r[2], f[2]}'
}

printf "%-8s %10s %10s %12s %12s %7s\n" clients "CGI req/s" "CGI ms" "floor runs/s" "floor ms" ratio
for c in 1 8; do
  cn=0 cs=0 cl=0 cf=0 fn=0 fs=0 fl=0 ff=0
  for _ in $(seq "$ROUNDS"); do
    read -r n s l f < <(run_ab "$c")
    cn=$((cn + n)); cf=$((cf + f)); cs=$(awk -v a="$cs" -v b="$s" 'BEGIN {print a + b}')
    cl=$(awk -v a="$cl" -v b="$l" -v n="$n" 'BEGIN {print a + b * n}')
    read -r n s l f < <(run_floor "$c")
    fn=$((fn + n)); ff=$((ff + f)); fs=$(awk -v a="$fs" -v b="$s" 'BEGIN {print a + b}')
    fl=$(awk -v a="$fl" -v b="$l" -v n="$n" 'BEGIN {print a + b * n}')
  done
  awk -v c="$c" -v cn="$cn" -v cs="$cs" -v cl="$cl" -v fn="$fn" -v fs="$fs" -v fl="$fl" 'BEGIN {
      cr = cn / cs; fr = fn / fs
      printf "%-8s %10.2f %10.1f %12.2f %12.1f %7.2f\n", c, cr, cl / cn, fr, fl / fn, cr / fr }'
  if [ "$cf" -ne 0 ]; then echo "  ($cf failed CGI requests)"; fi
  if [ "$ff" -ne 0 ]; then echo "  ($ff failed floor starts)"; fi
done
echo "($N requests and $N floor starts per row, in $ROUNDS turns; ms: mean time of one"
echo " request or start as one client sees it; ratio: CGI req/s over floor starts/s)"
uptime | sed 's/^.*load/load/'

#!/usr/bin/env bash
# CGI benchmark: requests per second and latency of a CGI program that prints
# a head and a body, at 1 and 8 concurrent clients, from the windowed server
# (a GUI host of the server's handler that makes the server's hidden console
# at start, as TovWebServer does), against spawn floors: the same program
# started the way the runner does, in a loop, from a GUI parent with the
# server's console ("GUI"), from a GUI parent whose children get consoles of
# their own ("GUI own") and from a console parent ("console").
# Prints the ratios and where the time of one start goes. Then 10 MiB of CGI
# output through the same server against a plain reader of the same child's
# output (64 KiB pipe and reads, from a console parent), in turns.
# Usage: bench/cgi.sh [BUILD_DIR] [REQUESTS]; OUTPUT_ONLY=1 measures the output alone.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
N=${2:-200}
make -s build-all BUILD="$BUILD" >/dev/null
. bench/build.sh
OUT="$BUILD/bench/cgi"
rm -rf "$OUT"
mkdir -p "$OUT/wwwroot"
$CXX "${FLAGS[@]}" -mwindows bench/cgi_host.cpp -Wl,--start-group "${LIBS[@]}" -Wl,--end-group \
    "${WINLIBS[@]}" -o "$OUT/cgi_host.exe"
# The floor from a console parent: the same source without -mwindows.
$CXX "${FLAGS[@]}" tests/webserver/fixtures/cgi_spawnfloor_gui.cpp \
    -Wl,--start-group "${LIBS[@]}" -Wl,--end-group "${WINLIBS[@]}" -o "$OUT/floor_console.exe"
$CXX "${FLAGS[@]}" bench/pipe_reader.cpp -o "$OUT/pipe_reader.exe"
cp "$BUILD/tests/bin/cgi_head.exe" "$OUT/wwwroot/head.exe"
cp "$BUILD/tests/bin/cgi_big.exe" "$OUT/wwwroot/big.exe"
cp "$BUILD/tests/bin/cgi_spawnfloor_gui.exe" "$OUT/floor_gui.exe"

. scripts/wine-env.sh "$BUILD"
HOST_PID=
stop_host() {
  [ -n "$HOST_PID" ] || return 0
  touch "$OUT/stop"
  for _ in $(seq 50); do kill -0 "$HOST_PID" 2>/dev/null || break; sleep 0.1; done
  kill "$HOST_PID" 2>/dev/null || true
  HOST_PID=
  rm -f "$OUT/stop" "$OUT/port"
}
cleanup() {
  stop_host
  wine_stop
}
trap cleanup EXIT
wine_start
WOUT=$(winepath -w "$OUT")
URL=

# start_host [own]: the windowed server on a free port.
start_host() {
  wine "$OUT/cgi_host.exe" "$WOUT\\port" "$WOUT\\stop" "$@" >/dev/null 2>&1 &
  HOST_PID=$!
  for _ in $(seq 100); do [ -s "$OUT/port" ] && break; sleep 0.2; done
  URL="http://127.0.0.1:$(tr -d '\r\n' < "$OUT/port")/head.exe"
  curl -s "$URL" >/dev/null; curl -s "$URL" >/dev/null  # warm up
}

# ab: "requests seconds latency-ms failed" for $2 requests at $1 clients.
run_ab() {
  ab -q -n "$2" -c "$1" "$URL" 2>/dev/null |
    awk -F: '/^Complete requests/ {n=$2+0}
             /^Failed requests/ {fail=$2+0}
             /^Time taken for tests/ {split($2,a," "); secs=a[1]}
             /^Time per request/ && !t {split($2,a," "); lat=a[1]; t=1}
             END {printf "%d %s %s %d\n", n, secs, lat, fail}'
}
# floor EXE MODE THREADS RUNS: "runs seconds latency-ms failed start first exit end".
run_floor() {
  local exe=$1 mode=$2 t=$3 per=$(( $4 / $3 ))
  rm -f "$OUT/floor"
  wine "$OUT/$exe" "$t" "$per" "$WOUT\\floor" "$mode" "$WOUT\\wwwroot\\head.exe" >/dev/null 2>&1 || true
  tr -d '\r' < "$OUT/floor" | awk -v t="$t" '{for (i = 1; i <= NF; i++) {split($i, kv, "="); v[kv[1]] = kv[2]}
       printf "%d %.3f %.1f %d %s %s %s %s\n", v["runs"], v["ms"] / 1000, v["ms"] * t / v["runs"],
              v["failed"], v["start"], v["first"], v["exit"], v["end"]}'
}

# The figures are gathered in turns (ROUNDS rounds of N/ROUNDS each) so that
# the load of the machine weighs on all alike.
ROUNDS=${ROUNDS:-4}
PER=$(( N / ROUNDS ))
declare -A RATE LAT FAIL SPLIT
add() {  # add KEY runs seconds latency failed
  local k=$1
  RATE[$k]=$(awk -v a="${RATE[$k]:-0 0}" -v n="$2" -v s="$3" 'BEGIN {split(a, x, " "); print x[1] + n, x[2] + s}')
  LAT[$k]=$(awk -v a="${LAT[$k]:-0}" -v n="$2" -v l="$4" 'BEGIN {print a + n * l}')
  FAIL[$k]=$(( ${FAIL[$k]:-0} + $5 ))
}
CONCURRENCY="1 8"
[ -n "${OUTPUT_ONLY:-}" ] && CONCURRENCY=
for c in $CONCURRENCY; do
  for _ in $(seq "$ROUNDS"); do
    start_host
    read -r n s l f < <(run_ab "$c" "$PER"); add "cgi$c" "$n" "$s" "$l" "$f"
    stop_host
    start_host own
    read -r n s l f < <(run_ab "$c" "$PER"); add "cgiown$c" "$n" "$s" "$l" "$f"
    stop_host
    for fl in "floor_gui.exe shared gui" "floor_gui.exe own guiown" "floor_console.exe own console"; do
      read -r exe mode key <<<"$fl"
      read -r n s l f a b x e < <(run_floor "$exe" "$mode" "$c" "$PER")
      add "$key$c" "$n" "$s" "$l" "$f"
      [ "$c" = 1 ] && SPLIT[$key]="${SPLIT[$key]:-} $a $b $x $e"
    done
  done
done

# 10 MiB of output: "bytes seconds" through the server, and from the plain reader.
BIG=$((10 * 1024 * 1024))
BIG_ROUNDS=${BIG_ROUNDS:-6}
BIG_CGI="0 0"; BIG_PLAIN="0 0"; BIG_SHORT=0
start_host
BIG_URL="http://127.0.0.1:$(tr -d '\r\n' < "$OUT/port")/big.exe?$BIG"
for _ in $(seq "$BIG_ROUNDS"); do
  read -r b t < <(curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "$BIG_URL")
  [ "$b" = "$BIG" ] || BIG_SHORT=$((BIG_SHORT + 1))
  BIG_CGI=$(awk -v a="$BIG_CGI" -v b="$b" -v t="$t" 'BEGIN {split(a, x, " "); print x[1] + b, x[2] + t}')
  rm -f "$OUT/plain"
  wine "$OUT/pipe_reader.exe" "$WOUT\\plain" 1 "$BIG" "$WOUT\\wwwroot\\big.exe" >/dev/null 2>&1 || true
  read -r b t < <(tr -d '\r' < "$OUT/plain" | awk '{for (i = 1; i <= NF; i++) {split($i, kv, "="); v[kv[1]] = kv[2]}
       print v["bytes"] - 28, v["ms"] / 1000}')
  BIG_PLAIN=$(awk -v a="$BIG_PLAIN" -v b="$b" -v t="$t" 'BEGIN {split(a, x, " "); print x[1] + b, x[2] + t}')
done
stop_host

rate() { awk -v a="${RATE[$1]}" 'BEGIN {split(a, x, " "); printf "%.2f", x[2] ? x[1] / x[2] : 0}'; }
lat() { awk -v a="${RATE[$1]}" -v l="${LAT[$1]}" 'BEGIN {split(a, x, " "); printf "%.1f", x[1] ? l / x[1] : 0}'; }
if [ -z "${OUTPUT_ONLY:-}" ]; then
printf "%-7s %9s %8s %9s %8s %9s %8s %9s %8s %9s %8s\n" clients \
  "CGI/s" "CGI ms" "own CGI/s" "own ms" "GUI/s" "GUI ms" "GUIown/s" "own ms" "console/s" "con ms"
for c in 1 8; do
  printf "%-7s" "$c"
  for k in cgi cgiown gui guiown console; do printf " %9s %8s" "$(rate "$k$c")" "$(lat "$k$c")"; done
  echo
  for k in cgi cgiown gui guiown console; do
    [ "${FAIL[$k$c]}" -ne 0 ] && echo "  ($k: ${FAIL[$k$c]} failed)"
  done
  awk -v s="$(rate "cgi$c")" -v o="$(rate "cgiown$c")" -v g="$(rate "gui$c")" -v con="$(rate "console$c")" \
    'BEGIN {printf "  ratios: CGI/console floor %.2f, CGI/GUI floor %.2f, CGI without the shared console/console floor %.2f\n",
            s / con, s / g, o / con}'
done
echo
echo "Where one start goes (1 thread, mean ms from the call to CreateProcess):"
printf "  %-9s %8s %12s %12s %10s\n" parent started "first byte" "child ended" "pipe end"
for k in gui guiown console; do
  awk -v k="$k" -v s="${SPLIT[$k]}" 'BEGIN {n = split(s, v, " "); for (i = 1; i <= n; i += 4) {a += v[i]; b += v[i+1]; x += v[i+2]; e += v[i+3]; m++}
       printf "  %-9s %8.1f %12.1f %12.1f %10.1f\n", k, a / m, b / m, x / m, e / m}'
done
echo "  (GUI: the server's hidden console; guiown: a console per child; pipe end"
echo "   minus child ended: the time a console host holds the pipe after the child)"
echo "($N requests and $N floor starts per row and kind, in $ROUNDS turns; ms: mean time"
echo " of one request or start as one client sees it)"
fi
uptime | sed 's/^.*load/load/'
mib() { awk -v a="$1" 'BEGIN {split(a, x, " "); printf "%.1f", x[2] ? x[1] / 1048576 / x[2] : 0}'; }
echo
echo "10 MiB of CGI output ($BIG_ROUNDS runs each, in turns):"
echo "  through the server      $(mib "$BIG_CGI") MiB/s"
echo "  plain pipe reader       $(mib "$BIG_PLAIN") MiB/s  (64 KiB pipe and reads, console parent)"
awk -v c="$(mib "$BIG_CGI")" -v p="$(mib "$BIG_PLAIN")" \
  'BEGIN {printf "  ratio: CGI/plain reader %.2f (target at least 0.6)\n", p ? c / p : 0}'
[ "$BIG_SHORT" -eq 0 ] || echo "  ($BIG_SHORT answers were not the whole 10 MiB)"

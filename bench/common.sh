# Sourced by the bench scripts (BUILD set): builds the bench host and the
# floor server into $OUT, lays out the test site, starts Wine, and gives the
# helpers below. cleanup ends what the script started.
. bench/build.sh
OUT="$BUILD/bench"
mkdir -p "$OUT/site/wwwroot"
$CXX "${FLAGS[@]}" bench/bench_host.cpp -o "$OUT/bench_host.exe" -Wl,--start-group "${LIBS[@]}" -Wl,--end-group "${WINLIBS[@]}"
$CXX "${FLAGS[@]}" bench/floor_server.cpp -o "$OUT/floor_server.exe" -lws2_32
$CXX "${FLAGS[@]}" bench/event_probe.cpp -o "$OUT/event_probe.exe" -lws2_32

head -c 4096 /dev/urandom >"$OUT/site/wwwroot/file4k.html"
head -c 1048576 /dev/urandom >"$OUT/site/wwwroot/file1m.bin"

. scripts/wine-env.sh "$BUILD"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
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
threads() { awk '/^Threads/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"; }

# Starts the bench host on a free port: sets HPORT and HOST_PID.
start_host() {
  HPORT=$(free_port)
  local site; site=$(env LC_ALL="$WINE_LC" winepath -w "$OUT/site" 2>/dev/null)
  env LC_ALL="$WINE_LC" wine "$OUT/bench_host.exe" "$HPORT" "$site" >/dev/null 2>&1 &
  HOST_PID=$!
  PIDS+=("$HOST_PID")
  wait_up "$HPORT"
}

# Starts the floor server on a free port: sets FPORT.
start_floor() {
  FPORT=$(free_port)
  env LC_ALL="$WINE_LC" wine "$OUT/floor_server.exe" "$FPORT" 8 >/dev/null 2>&1 &
  PIDS+=("$!")
  wait_up "$FPORT"
}

# Starts the file floor (the pool floor that reads each answer's file from
# the site's wwwroot) on a free port: sets FFPORT.
start_file_floor() {
  FFPORT=$(free_port)
  local root; root=$(env LC_ALL="$WINE_LC" winepath -w "$OUT/site/wwwroot" 2>/dev/null)
  env LC_ALL="$WINE_LC" wine "$OUT/floor_server.exe" "$FFPORT" 8 "$root" >/dev/null 2>&1 &
  PIDS+=("$!")
  wait_up "$FFPORT"
}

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

# Keeps in the variable named $1 the better (higher req/s) of its line and $2.
keep_best() {
  local cur=${!1}
  if [ -z "$cur" ] || awk -v a="${2%% *}" -v b="${cur%% *}" 'BEGIN {exit !(a > b)}'; then
    printf -v "$1" '%s' "$2"
  fi
}

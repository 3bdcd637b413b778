# Sourced by the scripts: the project's own Wine prefix, code page 936, a display.
# Usage: . scripts/wine-env.sh BUILD_DIR ; then wine_start / wine_stop.
TOV_BUILD=${1:-build}
export WINEPREFIX="$(cd "$TOV_BUILD" && pwd)/wineprefix"
export WINEDEBUG=${TOV_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=d"
export LC_ALL=zh_CN.UTF-8 2>/dev/null

# Wine's loader is built at a fixed address (0x7d000000), just below the
# area every Wine process keeps for its shared user data (0x7ff00000), and
# this Wine has no preloader to hold that area from the start. With address
# randomization the kernel starts the loader's heap anywhere in the gigabyte
# above it; about one start in 7,000 finds its heap there and ends at once
# with code 1 ("failed to map the shared user data"). Without it the heap
# starts right after the loader. Every Wine program is started through
# these, and the programs they start inherit the layout.
TOV_FIXED_LAYOUT=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  TOV_FIXED_LAYOUT=(setarch "$(uname -m)" -R)
else
  echo "Address randomization cannot be turned off here: about one Wine start in 7,000 will fail" >&2
  export TOV_RANDOM_LAYOUT=1
fi
TOV_WINE=$(type -P wine || echo wine)
TOV_WINESERVER=$(type -P wineserver || echo wineserver)
TOV_WINEPATH=$(type -P winepath || echo winepath)
wine() { "${TOV_FIXED_LAYOUT[@]}" "$TOV_WINE" "$@"; }
wineserver() { "${TOV_FIXED_LAYOUT[@]}" "$TOV_WINESERVER" "$@"; }
winepath() { "${TOV_FIXED_LAYOUT[@]}" "$TOV_WINEPATH" "$@"; }

# Wine makes files with Chinese names only under a real zh_CN.UTF-8 locale:
# the system's when it has one, otherwise a private one under the build folder.
wine_locale() {
  locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8' && return
  mkdir -p "$TOV_BUILD"
  export LOCPATH="$(cd "$TOV_BUILD" && pwd)/locale"
  [ -f "$LOCPATH/zh_CN.UTF-8/LC_CTYPE" ] && return
  echo "Generating the zh_CN.UTF-8 locale under $LOCPATH"
  rm -rf "$LOCPATH.tmp" && mkdir -p "$LOCPATH.tmp" "$LOCPATH"
  localedef -i zh_CN -f UTF-8 "$LOCPATH.tmp/zh_CN.UTF-8"
  mv "$LOCPATH.tmp/zh_CN.UTF-8" "$LOCPATH/" && rmdir "$LOCPATH.tmp"
}
wine_locale
TOV_XVFB_PID=
mkdir -p "$TOV_BUILD"
[ -n "${TOV_LOCK_FD:-}" ] || exec {TOV_LOCK_FD}>>"$TOV_BUILD/.wine-run.lock"

# Starts Xvfb on a free display unless one is given.
wine_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${TOV_FORCE_XVFB:-}" ]; then return; fi
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 {TOV_LOCK_FD}>&- &
  TOV_XVFB_PID=$!
  local n; read -r n <"$fifo"; rm -f "$fifo"
  export DISPLAY=":$n"
}

# Creates and configures the prefix once.
wine_prefix() {
  [ -f "$WINEPREFIX/.tov-ready" ] && return
  rm -rf "$WINEPREFIX"
  echo "Creating Wine prefix $WINEPREFIX"
  wine wineboot -i >/dev/null 2>&1
  wineserver -w
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d '0' /f >/dev/null 2>&1
  for f in SimSun NSimSun 'MS Shell Dlg' 'MS Shell Dlg 2' Tahoma 'Microsoft YaHei' 宋体; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$f" /t REG_SZ /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
  done
  # No crash dialog: a crashing program ends at once with its error code.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.tov-ready"
}

# One run at a time per build folder: the end of a run stops the prefix's
# wineserver, and every program of another run on that prefix ends with it
# (those that were starting fail without a word, the others exit with 0).
# The lock is held by this shell; what may outlive it is started without it.
wine_lock() {
  if ! flock -n "$TOV_LOCK_FD"; then
    echo "Waiting for the other run on $TOV_BUILD to end: runs on one Wine prefix end each other's programs"
    flock "$TOV_LOCK_FD"
  fi
}

# The id of this prefix's wineserver, when one runs.
wine_server_pid() {
  local p env
  for p in $(pgrep -x 'wineserver(64)?'); do
    env=$(tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null) || continue
    if [[ $'\n'"$env"$'\n' == *$'\n'"WINEPREFIX=$WINEPREFIX"$'\n'* ]]; then
      echo "$p"
      return
    fi
  done
}

wine_start() {
  wine_lock
  wine_display
  wine_prefix
  wineserver -p >/dev/null 2>&1 </dev/null {TOV_LOCK_FD}>&-
  # Wine's own background programs start with the first program, and the
  # desktop process with the first window: let them start now, detached, so
  # they never hold a caller's captured output open.
  # The service manager is one of them; the services it starts take their
  # user name from it, so they run as SYSTEM, as they do on Windows.
  USER=SYSTEM wine cmd /c exit 0 >/dev/null 2>&1 </dev/null {TOV_LOCK_FD}>&-
  # The user SYSTEM's first program does not bring up the RPC service: start it
  # now, or the first program that needs it leaves its start pending, and a
  # test program that connects to the service manager by hand would take it.
  wine net start RpcSs >/dev/null 2>&1 </dev/null {TOV_LOCK_FD}>&- || true
  wine rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1 </dev/null {TOV_LOCK_FD}>&- || true
}

wine_stop() {
  wineserver -k 2>/dev/null || true
  if [ -n "$TOV_XVFB_PID" ]; then kill "$TOV_XVFB_PID" 2>/dev/null || true; fi
}

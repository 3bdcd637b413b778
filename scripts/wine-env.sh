# Sourced by the scripts: the project's own Wine prefix, code page 936, a display.
# Usage: . scripts/wine-env.sh BUILD_DIR ; then wine_start / wine_stop.
TOV_BUILD=${1:-build}
export WINEPREFIX="$(cd "$TOV_BUILD" && pwd)/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=d"
export LC_ALL=zh_CN.UTF-8 2>/dev/null
TOV_XVFB_PID=

# Starts Xvfb on a free display unless one is given.
wine_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${TOV_FORCE_XVFB:-}" ]; then return; fi
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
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

wine_start() {
  wine_display
  wine_prefix
  wineserver -p >/dev/null 2>&1 </dev/null
  # Wine's own background programs start with the first program, and the
  # desktop process with the first window: let them start now, detached, so
  # they never hold a caller's captured output open.
  wine cmd /c exit 0 >/dev/null 2>&1 </dev/null
  wine rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1 </dev/null || true
}

wine_stop() {
  wineserver -k 2>/dev/null || true
  if [ -n "$TOV_XVFB_PID" ]; then kill "$TOV_XVFB_PID" 2>/dev/null || true; fi
}

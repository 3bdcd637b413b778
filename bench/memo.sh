#!/usr/bin/env bash
# Memo benchmark under Wine and Xvfb: bench/memo.sh [BUILD_DIR]
# Host commands into the default-document list (1,000 addDefFile lines, one
# line of 64 KiB and of 256 KiB, with the list hidden and shown) and appends to
# a log memo like DbWarden's. Prints figures only; it asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

scripts/deps.sh
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
OUT="$BUILD/bench"
mkdir -p "$OUT"
cmake --build "$BUILD" -j "$(nproc)" --target tovweb >"$OUT/build.log" 2>&1 || { cat "$OUT/build.log"; exit 1; }
CXX=x86_64-w64-mingw32-g++-posix
FLAGS=(-std=c++17 -O2 -static -Wall -Wextra -finput-charset=UTF-8 -fexec-charset=GBK
       -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DNOMINMAX -I. -mconsole)
LIBS=()
for l in tovweb tovcore tovui tovhttp tovsvc tovrtl; do
  [ -f "$BUILD/lib$l.a" ] && LIBS+=("$BUILD/lib$l.a")
done
WINLIBS=(-lws2_32 -lmswsock -lcomctl32 -lcomdlg32 -lshell32 -lole32 -loleaut32 -luuid -lgdi32
         -luser32 -ladvapi32 -lversion -lshlwapi -lwindowscodecs)
$CXX "${FLAGS[@]}" bench/memo_host.cpp -o "$OUT/memo_host.exe" -Wl,--start-group "${LIBS[@]}" -Wl,--end-group "${WINLIBS[@]}"

TOV_FORCE_XVFB=1
. scripts/wine-env.sh "$BUILD"
trap wine_stop EXIT
wine_start
echo "Wine $(wine --version 2>/dev/null)"
wine "$OUT/memo_host.exe" | tr -d '\r'

#!/usr/bin/env bash
# Memo benchmark under Wine and Xvfb: bench/memo.sh [BUILD_DIR]
# Host commands into the default-document list (1,000 addDefFile lines, one
# line of 64 KiB and of 256 KiB, with the list hidden and shown) and appends to
# a log memo like DbWarden's. Prints figures only; it asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

. bench/build.sh
OUT="$BUILD/bench"
FLAGS+=(-mconsole)
$CXX "${FLAGS[@]}" bench/memo_host.cpp -o "$OUT/memo_host.exe" -Wl,--start-group "${LIBS[@]}" -Wl,--end-group "${WINLIBS[@]}"

TOV_FORCE_XVFB=1
. scripts/wine-env.sh "$BUILD"
trap wine_stop EXIT
wine_start
echo "Wine $(wine --version 2>/dev/null)"
wine "$OUT/memo_host.exe" | tr -d '\r'

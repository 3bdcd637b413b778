#!/usr/bin/env bash
# Runs the whole suite under Wine: scripts/test.sh [BUILD_DIR] [ctest regex]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
FILTER=${2:-}
TOV_FORCE_XVFB=1
. scripts/wine-env.sh "$BUILD"
trap wine_stop EXIT
wine_start
# A test that fails is run once more; a test that fails twice fails the run.
args=(--test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 180 --no-tests=error --repeat until-pass:2)
[ -n "$FILTER" ] && args+=(-R "$FILTER")
start=$(date +%s)
ctest "${args[@]}"
echo "Suite took $(( $(date +%s) - start )) s"

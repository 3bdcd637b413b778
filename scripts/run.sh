#!/usr/bin/env bash
# Starts the server from build/dist under Wine; Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
. scripts/wine-env.sh "$BUILD"
trap wine_stop EXIT
wine_start
echo "TovWebServer runs from $BUILD/dist (http://127.0.0.1/). Ctrl+C stops it."
wine "$BUILD/dist/TovWebServer.exe"

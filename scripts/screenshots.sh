#!/usr/bin/env bash
# Builds and saves screenshots of the windows under BUILD/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
make build-all BUILD="$BUILD"
scripts/test.sh "$BUILD" 'Screenshot'
ls -l "$BUILD"/screenshots/*.png

#!/bin/sh
# Runs a test program under Wine for ctest. A program that fails names its
# exit code, so that one that ends before it prints anything leaves a trace.
/usr/lib/wine/wine64 "$@"
rc=$?
[ "$rc" -eq 0 ] || echo "(the program's process ended with exit code $rc)" >&2
exit "$rc"

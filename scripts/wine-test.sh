#!/bin/sh
# Runs a test program under Wine for ctest. A program that fails names its
# exit code, so that one that ends before it prints anything leaves a trace.
# Address randomization is off for it and the programs it starts: see
# scripts/wine-env.sh.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  setarch "$(uname -m)" -R /usr/lib/wine/wine64 "$@"
else
  TOV_RANDOM_LAYOUT=1 /usr/lib/wine/wine64 "$@"
fi
rc=$?
[ "$rc" -eq 0 ] || echo "(the program's process ended with exit code $rc)" >&2
exit "$rc"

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

# A Wine program that the test's program started keeps the test's output
# open unless it was given other handles, and ctest waits for that output to
# end: a process left running would hold the test until its time limit. Those
# still holding it after a grace (a console host lingers a moment after its
# program) are named and ended, and the test fails with that finding.
TOV_LEFTOVER_GRACE=${TOV_LEFTOVER_GRACE:-10}
pipes=
for fd in 1 2; do
  link=$(readlink "/proc/$$/fd/$fd" 2>/dev/null) || continue
  case "$link" in
    pipe:*) case " $pipes " in *" $link "*) ;; *) pipes="$pipes $link" ;; esac ;;
  esac
done
[ -n "$pipes" ] || exit "$rc"

# Wine's own programs of the prefix, which other tests use too.
shared() {
  case "$1" in
    *'\explorer.exe'* | *'\services.exe'* | *'\winedevice.exe'* | *'\plugplay.exe'* | \
    *'\svchost.exe'* | *'\rpcss.exe'* | *'\wineboot.exe'* | *desktop_keeper_gui.exe*) return 0 ;;
  esac
  return 1
}

# The Wine programs, other than the wineserver and Wine's own, that hold one
# of the pipes.
holders() {
  for link in $pipes; do
    pattern=$(printf '%s' "$link" | sed 's/\[/\\[/; s/\]/\\]/')
    find /proc/[0-9]*/fd -lname "$pattern" 2>/dev/null
  done | cut -d/ -f3 | sort -u | while read -r pid; do
    [ "$pid" = "$$" ] && continue
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
      */wine64 | */wine64-preloader | */wine | */wine-preloader) ;;
      *) continue ;;
    esac
    shared "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)" || echo "$pid"
  done
}

left=$(holders)
since=$(date +%s)
while [ -n "$left" ] && [ $(($(date +%s) - since)) -lt "$TOV_LEFTOVER_GRACE" ]; do
  sleep 0.2
  left=$(holders)
done
[ -n "$left" ] || exit "$rc"

echo "The test's program has ended, but Wine programs it started still hold its output" \
     "after $TOV_LEFTOVER_GRACE s:" >&2
for pid in $left; do
  printf '  %s: %s (ended now)\n' "$pid" "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | sed 's/ *$//')" >&2
  kill -KILL "$pid" 2>/dev/null
done
[ "$rc" -eq 0 ] && rc=1
exit "$rc"

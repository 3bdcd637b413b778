#!/bin/sh
# The test runner (scripts/wine-test.sh, given as $1) on the fixture
# pipe_child ($2): a program that ends at once but leaves a grandchild holding
# its output for two minutes fails within the runner's grace, with the
# grandchild named, and the grandchild is ended; other runs keep their exit
# code and take no longer. Prints a verdict line as the test programs do.
runner=$1
child=$2
tag="tov_leftover_$$"
fail=
check() { # CONDITION-TEXT, then the condition as a command
  what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    fail=1
  fi
}

start=$(date +%s)
out=$(TOV_LEFTOVER_GRACE=3 "$runner" "$child" grandchild 120000 "Z:\\tmp\\$tag" 2>&1)
rc=$?
took=$(($(date +%s) - start))
echo "--- a grandchild left holding the output: exit code $rc after $took s ---"
printf '%s\n' "$out"
check "the run failed" [ "$rc" -ne 0 ]
check "the run ended within 60 s, not with the grandchild" [ "$took" -lt 60 ]
case "$out" in *"still hold its output"*"pipe_child.exe"*late*) found=1 ;; *) found= ;; esac
check "the finding names the grandchild" [ -n "$found" ]
sleep 1
# "[t]ov..." finds the grandchild's command line, not the ones that search for it.
check "the grandchild is gone" sh -c "! pgrep -f '[t]${tag#t}' >/dev/null"
pids=$(pgrep -f "[t]${tag#t}")
[ -n "$pids" ] && kill -KILL $pids 2>/dev/null
rm -f "/tmp/$tag" "/tmp/$tag.tmp"

for code in 0 3; do
  start=$(date +%s)
  out=$(TOV_LEFTOVER_GRACE=30 "$runner" "$child" exit "$code" 2>&1)
  rc=$?
  took=$(($(date +%s) - start))
  echo "--- exit $code: exit code $rc after $took s ---"
  printf '%s\n' "$out"
  check "exit $code keeps its code" [ "$rc" -eq "$code" ]
  check "exit $code takes no grace" [ "$took" -lt 20 ]
  case "$out" in *"still hold its output"*) found=1 ;; *) found= ;; esac
  check "exit $code has no finding" [ -z "$found" ]
done

if [ -n "$fail" ]; then
  echo "[  FAILED  ] 1 test."
  exit 1
fi
echo "[  PASSED  ] 1 test."

#!/usr/bin/env bash
# Sets up and runs every test: a normal build, then one with AddressSanitizer
# and UndefinedBehaviorSanitizer. Any failure or sanitizer report fails the run.
#
# The tests mostly wait (the end-to-end tests for the door), so the sanitizer
# build is compiled while the normal build's tests run, at the lowest priority:
# the tests keep the processors they ask for and the compiler takes the rest.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
normal="$top/build-tests-normal" sanitize="$top/build-tests-sanitize"

"$top/scripts/build.sh" "$normal"
sanitize_log=$(mktemp)
trap 'rm -f "$sanitize_log"' EXIT
nice -n 19 "$top/scripts/build.sh" "$sanitize" -DMEMBRIX_SANITIZE=ON >"$sanitize_log" 2>&1 &
sanitize_build=$!

echo "== normal build: tests"
normal_status=0
(cd "$normal" && ctest --output-on-failure -j "$jobs") || normal_status=$?

echo "== sanitize build"
sanitize_status=0
wait "$sanitize_build" || sanitize_status=$?
cat "$sanitize_log"
if ((sanitize_status == 0)); then
  echo "== sanitize build: tests"
  (cd "$sanitize" && ctest --output-on-failure -j "$jobs") || sanitize_status=$?
fi
((normal_status == 0 && sanitize_status == 0))

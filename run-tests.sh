#!/usr/bin/env bash
# Sets up and runs every test: a normal build, then one with AddressSanitizer
# and UndefinedBehaviorSanitizer. Any failure or sanitizer report fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for variant in normal sanitize; do
  dir="$top/build-tests-$variant"
  if [ "$variant" = sanitize ]; then
    "$top/scripts/build.sh" "$dir" -DMEMBRIX_SANITIZE=ON
  else
    "$top/scripts/build.sh" "$dir"
  fi
  echo "== $variant build: tests"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
done

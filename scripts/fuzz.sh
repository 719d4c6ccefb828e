#!/usr/bin/env bash
# fuzz.sh [SECONDS]: installs what it needs (scripts/setup.sh, clang 16 and its
# fuzzer runtime among it), builds every fuzz target of tests/fuzz with clang 16
# and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on), runs them
# all at once, one core each, for SECONDS (default 60), and prints per target
# the inputs run, inputs per second and findings. Each target starts from its
# seed corpus in the tree and grows its own copy in the build directory; a
# finding is kept in build-fuzz/findings/<target>/ (replay it:
# build-fuzz/tests/<target>_fuzz FILE).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$top/scripts/setup.sh"
dir="$top/build-fuzz"
CC=clang-16 CXX=clang++-16 "$top/scripts/build.sh" "$dir" -DMEMBRIX_FUZZ=ON -- \
  $(for f in "$top"/tests/fuzz/*_fuzz.cpp; do basename "$f" .cpp; done) >/dev/null

# Longest input per target: long enough for what the parser keeps state over,
# short enough that each input is quick. telnet: past the 512 bytes the line
# keeps of a sub-negotiation (the target makes longer ones itself) and two
# whole reads of 256;
# utf8_line: the decoder holds at most three bytes, and past one whole read of
# 256 a character can be cut between two reads; session_records: a whole
# EXPRESS.CF0 (15211 bytes) and more.
declare -A max_len=([local_ansi]=128 [door_write]=512 [session_records]=16000 [display_file]=512
                    [telnet]=600 [utf8_line]=300)

# max_uar_stack_size_log=16: the fake stacks that catch a use of a returned
# frame's locals are 64 KiB per frame size, not 1 MiB. Every run-time error
# of the door is a throw, and after each one the sanitizer sweeps the whole
# fake stack. 64 KiB is deeper than the door's calls go (1,024 frames of the
# smallest size); a frame past that would go on the real stack, unwatched.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:max_uar_stack_size_log=16
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
pids=()
targets=()
for source in "$top"/tests/fuzz/*_fuzz.cpp; do
  fuzzer=$(basename "$source" .cpp)
  target=${fuzzer%_fuzz}
  targets+=("$target")
  mkdir -p "$dir/work/$target" "$dir/findings/$target"
  cp -n "$top/tests/fuzz/corpus/$target"/* "$dir/work/$target/" 2>/dev/null || true
  # -reload=0: each corpus has one fuzzer, so nobody else adds to it, and
  # listing a directory of thousands of inputs every second costs inputs.
  (cd "$dir/work" && exec "$dir/tests/$fuzzer" -max_total_time="$seconds" -max_len="${max_len[$target]:-1024}" \
     -reload=0 -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$dir/findings/$target/" "$dir/work/$target" \
     >"$dir/work/$target.log" 2>&1) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

printf '%-18s %12s %10s %9s\n' target inputs per-second findings
status=0
for target in "${targets[@]}"; do
  log="$dir/work/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  found=$(find "$dir/findings/$target" -type f | wc -l)
  ((found == 0)) || status=1
  printf '%-18s %12s %10s %9s\n' "$target" "${runs:-?}" "${rate:-?}" "$found"
done
exit $status

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, folder build-fuzz) and runs each for a bounded
# time, several side by side, then prints the executions per target.
#
#   scripts/fuzz.sh [SECONDS]     (default 60 per target)
#
# Each target starts from its kept corpus (fuzz/corpus/<target>) and grows a
# working corpus in build-fuzz/corpus/<target>, so the repository is left as
# it was. A crash or broken invariant leaves its input in
# build-fuzz/artifacts/<target>/ and fails the run: copy it to
# fuzz/crashes/<target>/ to keep it as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
bash scripts/install-deps.sh clang libclang-rt-14-dev

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_FUZZ=ON -DVORN_TESTS=OFF -DVORN_BENCH=OFF -DVORN_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers

targets=$(sed -n 's/^set(vorn_fuzz_targets \(.*\))$/\1/p' fuzz/targets.cmake)
parallel=$(nproc)
echo "== fuzzing for ${seconds}s per target, $parallel at a time: $targets"

run_target() {
  local t=$1
  local work="$root/$build/corpus/$t" artifacts="$root/$build/artifacts/$t/"
  mkdir -p "$work" "$artifacts"
  # The framer's inputs reach the line limit through the target's own
  # filler; records files and replies need a few kilobytes.
  "$root/$build/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$root/fuzz/corpus/$t" \
    >"$root/$build/fuzz-$t.log" 2>&1
}

rm -rf "$build/artifacts"
pids=() names=()
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$t" &
  pids+=($!) names+=("$t")
done

status=0
for i in "${!pids[@]}"; do
  t=${names[$i]}
  wait "${pids[$i]}" || true
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$t.log" | tail -1)
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  found=$(find "$build/artifacts/$t" -type f 2>/dev/null)
  if [ -n "$found" ]; then
    status=1
    printf '%-16s %12s executions  FOUND: %s\n' "$t" "${execs:-?}" "$found"
    grep -m1 -E "ERROR|invariant broken|runtime error" "$build/fuzz-$t.log" || true
  elif [ -z "$execs" ]; then
    status=1
    printf '%-16s did not run: see %s\n' "$t" "$build/fuzz-$t.log"
    tail -5 "$build/fuzz-$t.log"
  else
    printf '%-16s %12s executions  corpus %d\n' "$t" "$execs" "$corpus"
  fi
done
[ $status -eq 0 ] && echo "== fuzz: no crash found" || echo "== fuzz: FAILED (logs in $build/fuzz-*.log)"
exit $status

#!/usr/bin/env bash
# Builds the whole project twice, under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan) and under ThreadSanitizer
# (build-tsan), and runs the whole test suite in each. Fails on a failing
# test or on any sanitizer report, including one written by a server or stub
# that an end-to-end test started and stopped by signal.
#
#   scripts/ci-sanitizers.sh [asan|tsan]...    (default: both)
#
# Every report goes to a log folder inside the build folder rather than to
# stderr, so that a report from a child process whose stderr a test swallows
# is still seen; the folder is printed and checked after each run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh

jobs=$(nproc)
runs=("$@")
[ ${#runs[@]} -eq 0 ] && runs=(asan tsan)

# halt_on_error + abort_on_error: the first report ends the process with a
# non-zero status, so a test fails even if no one reads the log.
common="halt_on_error=1:abort_on_error=1:print_stacktrace=1:detect_deadlocks=1"

run_one() {
  local kind=$1 sanitize build
  case "$kind" in
    asan) sanitize=address,undefined; build=build-asan ;;
    tsan) sanitize=thread; build=build-tsan ;;
    *) echo "unknown run '$kind' (asan or tsan)" >&2; return 2 ;;
  esac
  local logs="$root/$build/sanitizer-logs"
  local started=$SECONDS
  echo "== $kind: configure and build ($build)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE="$sanitize" \
    -DVORN_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$jobs"
  rm -rf "$logs"
  mkdir -p "$logs"

  # Each process writes its report to LOG.PID; an empty folder after the run
  # means no process reported anything.
  export ASAN_OPTIONS="$common:log_path=$logs/asan:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
  export UBSAN_OPTIONS="$common:log_path=$logs/ubsan"
  export TSAN_OPTIONS="$common:log_path=$logs/tsan:second_deadlock_stack=1:suppressions=$root/kelnmq/tsan.supp"

  local status=0
  echo "== $kind: ctest"
  # ThreadSanitizer slows the threads down several times: same bounds, fewer
  # tests side by side.
  local tjobs=$jobs
  [ "$kind" = tsan ] && tjobs=$(( jobs > 2 ? jobs / 2 : 1 ))
  (cd "$build" && ctest --output-on-failure -j"$tjobs" --timeout 600) || status=1

  local reports
  reports=$(find "$logs" -type f -size +0 | sort)
  if [ -n "$reports" ]; then
    echo "== $kind: sanitizer reports:"
    for f in $reports; do
      echo "--- $f"
      cat "$f"
    done
    status=1
  fi
  unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
  echo "== $kind: $([ $status -eq 0 ] && echo clean || echo FAILED) in $(( SECONDS - started )) s"
  return $status
}

overall=0
for kind in "${runs[@]}"; do
  run_one "$kind" || overall=1
done
exit $overall

#!/usr/bin/env bash
# Builds every target of the project, tests and benchmarks included, with
# clang and its thread-safety analysis (build folder build-clang). Fails on
# any thread-safety warning: -Werror=thread-safety makes each one an error.
#
#   scripts/ci-thread-safety.sh [JOBS]     (default: the number of CPUs)
#
# First it checks that the analysis is really on: a member written
# GUARDED_BY(mutex) and touched without the lock must fail to compile.
#
# The server and the messaging library run on one thread and share no
# member; the build stays so that any shared state added later, written with
# clang's capability annotations, is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh clang

jobs=${1:-$(nproc)}
build=build-clang
flags="-Wthread-safety -Werror=thread-safety"
started=$SECONDS
mkdir -p "$build"

probe="$build/unguarded-probe.cpp"
cat >"$probe" <<'CPP'
struct __attribute__((capability("mutex"))) Lock {
  void Acquire() __attribute__((acquire_capability()));
  void Release() __attribute__((release_capability()));
};
struct Counter {
  Lock mutex;
  int value __attribute__((guarded_by(mutex))) = 0;
  void Bump() { ++value; }
};
int main() { Counter c; c.Bump(); }
CPP
if clang++ -std=c++20 $flags -fsyntax-only -I "$root" "$probe" 2>/dev/null; then
  echo "== thread safety: the analysis did not catch an unguarded member; the annotations are switched off" >&2
  exit 1
fi

# Build type None: no optimisation and no debug information, since the
# analysis runs in the compiler's front end and only its diagnostics count.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DVORN_TESTS=ON -DVORN_BENCH=ON \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
log="$build/thread-safety.log"
status=0
cmake --build "$build" -j"$jobs" 2>&1 | tee "$log" || status=1
# Belt and braces: a target that dropped the flags' -Werror would still warn.
if grep -q -- '-Wthread-safety' "$log"; then
  echo "== thread safety: diagnostics:"
  grep -B2 -A6 -- '-Wthread-safety' "$log"
  status=1
fi
echo "== thread safety: $([ $status -eq 0 ] && echo clean || echo FAILED) in $(( SECONDS - started )) s"
exit $status

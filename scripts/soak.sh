#!/usr/bin/env bash
# Soak: runs vorn-whoisd for a long time against the stand-in daemon under a
# mix of faults (daemon restarts and quirks, resets, slow readers, bursts,
# refused lines) and prints per-round outcome counts, the server's VmRSS
# every 30 s, and at the end queries, outcomes, losses and crashes.
#
#   scripts/soak.sh [--minutes M | --count N]     (default: an hour)
#
# Builds into build-soak (or BUILD_DIR). Exit status 0: no loss, no crash.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build-soak}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vorn-whoisd vornd-stub
export VORN_WHOISD="$PWD/$build/vorn-whoisd" VORN_STUB="$PWD/$build/vornd-stub"
exec python3 tests/faults/soak.py "$@"

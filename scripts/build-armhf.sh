#!/usr/bin/env bash
# Cross-builds for the 32-bit ARM board (armhf) into build-armhf/ and runs
# every test there (unit and end to end) through qemu user-mode emulation.
# Installs the armhf cross packages first when they are missing.
# Environment: BUILD_DIR (default build-armhf), JOBS (default nproc),
# CTEST_ARGS (extra ctest arguments, e.g. "-R codec").
# Exits non-zero when installing, building or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-armhf}
jobs=${JOBS:-$(nproc)}

packages=(
  crossbuild-essential-armhf qemu-user-static pkgconf:armhf
  libuv1-dev:armhf libzmq3-dev:armhf cppzmq-dev:armhf libsodium-dev:armhf
  libidn2-dev:armhf libgtest-dev:armhf libgmock-dev:armhf libmicrohttpd-dev:armhf
)

stamp() { date +%s; }
elapsed() { echo "build-armhf: $1 took $(( $(stamp) - $2 )) s"; }

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "build-armhf: installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx armhf \
    || "${sudo[@]}" dpkg --add-architecture armhf
  "${sudo[@]}" apt-get update -qq
  # The :armhf packages must match the host's versions, so apt may upgrade
  # some host packages (libc6 and the like) within the release.
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

t=$(stamp); bash scripts/install-deps.sh; install_missing; elapsed install "$t"

t=$(stamp)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$jobs"
elapsed build "$t"

# Emulated binaries run about ten times slower than native ones: allow
# each test that much longer before ctest gives up on it.
t=$(stamp)
cd "$build"
status=0
ctest --output-on-failure -j"$jobs" --timeout 900 ${CTEST_ARGS:-} || status=$?
elapsed tests "$t"
exit "$status"

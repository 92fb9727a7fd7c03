#!/usr/bin/env bash
# Installs the Debian packages a command needs, only those that are missing.
# Runs apt-get as root, or through sudo.
#
#   scripts/install-deps.sh --demo [PACKAGE...]   what scripts/demo.sh builds and runs
#   scripts/install-deps.sh [PACKAGE...]          the whole test toolchain, then the
#                                                 RDAP client of the tests (npm)
#
# PACKAGE...: more packages for one command (CI steps name their tools).
set -euo pipefail

# Building vorn-whoisd and vornd-stub (no tests, no benchmarks).
build_packages=(
  build-essential cmake pkg-config
  libuv1-dev libzmq3-dev cppzmq-dev libsodium-dev libidn2-dev nlohmann-json3-dev
  libmicrohttpd-dev
)
# What the demo runs besides the build: its readiness check and the clients it shows.
demo_packages=(
  whois netcat-openbsd curl
)
# The tests and the benchmarks, one tool (or one family) a line.
test_packages=(
  libgtest-dev libgmock-dev
  libbenchmark-dev
  whois netcat-openbsd curl
  procps
  python3
  systemd
  chromium
  nginx
  openssl
  wrk
  prometheus
  haproxy
  ca-certificates
)

demo=0
if [ "${1:-}" = --demo ]; then
  demo=1
  shift
fi

packages=("${build_packages[@]}" "${demo_packages[@]}")
if [ "$demo" -eq 0 ]; then
  packages+=("${test_packages[@]}")
  # node and npm run the RDAP client of the tests; a node already installed
  # (with its own npm) is used as it is.
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq \
    || { echo "install-deps: apt-get update failed: check the sources in /etc/apt and that the archive is reachable" >&2; exit 1; }
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || { echo "install-deps: apt-get install failed for: ${missing[*]}" >&2; exit 1; }
fi
[ "$demo" -eq 1 ] || bash "$(dirname "$0")/install-rdap-client.sh"

#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need,
# only those that are missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libuv1-dev libzmq3-dev cppzmq-dev libsodium-dev libidn2-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  whois netcat-openbsd procps python3
  systemd
  libmicrohttpd-dev curl chromium nginx openssl
  wrk prometheus haproxy
)
# node and npm run the RDAP client of the tests; a node already installed
# (with its own npm) is used as it is.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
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
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash "$(dirname "$0")/install-rdap-client.sh"

#!/usr/bin/env bash
# Checks the operator files as built: the manual page renders without
# warnings, and systemd accepts both units (the service pointed at the built
# server, beside the socket it requires).
# Each check is skipped when its tool is missing.
# Usage: check-files.sh SERVICE SOCKET MANPAGE SERVER
set -euo pipefail
unit=$1 socket=$2 manpage=$3 server=$4
work=$(mktemp -d /tmp/vorn-packaging.XXXXXX)
trap 'rm -rf "$work"' EXIT

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$manpage" 2>&1 || true)
  if [ -n "$warnings" ]; then echo "$warnings"; exit 1; fi
  echo "manual page: renders cleanly"
else
  echo "manual page: groff missing, not checked"
fi

if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/man/man8"
  cp "$manpage" "$work/man/man8/"
  sed "s|^ExecStart=[^ ]*|ExecStart=$server|" "$unit" > "$work/vorn-whoisd.service"
  cp "$socket" "$work/vorn-whoisd.socket"
  # The HTTP socket beside it, which hands its descriptor to the same service.
  cp "$(dirname "$socket")/vorn-whoisd-rdap.socket" "$work/vorn-whoisd-rdap.socket"
  # Documentation=man:... is checked only where man itself is installed.
  man_check=--man=yes
  command -v man >/dev/null || man_check=--man=no
  # verify only warns about a setting it ignores: any word from it fails.
  said=$(MANPATH="$work/man" systemd-analyze verify "$man_check" \
           "$work/vorn-whoisd.socket" "$work/vorn-whoisd-rdap.socket" "$work/vorn-whoisd.service" 2>&1) || { echo "$said"; exit 1; }
  if [ -n "$said" ]; then echo "$said"; exit 1; fi
  echo "units: systemd-analyze verify passed (sockets and service)"
else
  echo "unit: systemd-analyze missing, not checked"
fi

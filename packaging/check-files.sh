#!/usr/bin/env bash
# Checks the operator files as built: the manual page renders without
# warnings, and systemd accepts the unit (pointed at the built server).
# Each check is skipped when its tool is missing.
# Usage: check-files.sh UNIT MANPAGE SERVER
set -euo pipefail
unit=$1 manpage=$2 server=$3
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
  # Documentation=man:... is checked only where man itself is installed.
  man_check=--man=yes
  command -v man >/dev/null || man_check=--man=no
  MANPATH="$work/man" systemd-analyze verify "$man_check" "$work/vorn-whoisd.service"
  echo "unit: systemd-analyze verify passed"
else
  echo "unit: systemd-analyze missing, not checked"
fi

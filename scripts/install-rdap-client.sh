#!/usr/bin/env bash
# Installs the RDAP client the tests point at the server (rdapper, from the
# npm registry, at the version tests/rdap/npm/package.json pins) into
# tests/rdap/npm/node_modules. Needs node and npm (scripts/install-deps.sh
# brings Debian's when neither is there).
set -euo pipefail
cd "$(dirname "$0")/../tests/rdap/npm"
[ -d node_modules/rdapper ] && exit 0
npm install --no-audit --no-fund --no-package-lock --silent

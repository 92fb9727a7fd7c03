#!/usr/bin/env bash
# Installs the npm modules the RDAP client tests run (a real RDAP client and
# a browser driver, at the versions tests/rdap/npm/package.json pins) into
# tests/rdap/npm/node_modules. Needs node and npm (scripts/install-deps.sh
# brings Debian's when neither is there). Only the tests use them: the demo
# never runs this.
#
# npm alone retries for minutes and then fails without saying why, so its
# retries and time are bounded here, and a failure ends with one line on
# standard error saying what failed and how to fix it; npm's own output is
# kept in a log file that line names.
set -euo pipefail
cd "$(dirname "$0")/../tests/rdap/npm"

# Every module package.json names, at its pinned version, already there?
installed() {
  node -e '
    const fs = require("fs");
    const deps = JSON.parse(fs.readFileSync("package.json")).dependencies || {};
    for (const [name, version] of Object.entries(deps)) {
      const file = "node_modules/" + name + "/package.json";
      if (!fs.existsSync(file) || JSON.parse(fs.readFileSync(file)).version !== version) process.exit(1);
    }' 2>/dev/null
}
installed && exit 0

log=${TMPDIR:-/tmp}/vorn-npm-install.log
registry=$(npm config get registry 2>/dev/null || echo "the npm registry")
# Two tries per download, 30 s each at most, and 3 minutes for the whole install.
status=0
timeout 180 npm install --no-audit --no-fund --no-package-lock --no-update-notifier \
  --fetch-retries=1 --fetch-retry-mintimeout=2000 --fetch-retry-maxtimeout=5000 --fetch-timeout=30000 \
  >"$log" 2>&1 || status=$?
if [ "$status" -eq 0 ] && installed; then
  exit 0
fi

why="npm install failed (status $status)"
fix="see $log"
if [ "$status" -eq 124 ]; then
  why="npm install took more than 3 minutes"
  fix="check that $registry is reachable (npm config get registry, npm config get proxy); npm's output: $log"
elif grep -Eq 'SELF_SIGNED|UNABLE_TO_GET_ISSUER|UNABLE_TO_VERIFY_LEAF|CERT_|certificate' "$log"; then
  why="the certificate of $registry (or of a proxy in the way) is not trusted"
  fix="behind a proxy with its own certificate authority: npm config set cafile /path/to/proxy-ca.pem, then run this again; npm's output: $log"
elif grep -Eq 'ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|network' "$log"; then
  why="cannot reach $registry (offline, or a proxy needed)"
  fix="connect this machine, or set the proxy (npm config set proxy URL; npm config set https-proxy URL), or copy tests/rdap/npm/node_modules from a machine that has it; npm's output: $log"
fi
echo "install-rdap-client: $why; $fix" >&2
exit 1

#!/usr/bin/env bash
# Installs the server's Debian package on this machine, checks what it put
# in place, runs the installed server against the stand-in daemon (bound
# the usual way, and socket-activated through the end-to-end test), then
# removes and purges it and checks nothing of it is left.
# Runs as root (or through sudo). Refuses to run where vorn-whoisd is
# installed already, so an operator's installation is never touched.
# Usage: installed-package-test.sh DEB STUB
set -euo pipefail
deb=$(realpath "$1") stub=$(realpath "$2")
repo=$(cd "$(dirname "$0")/../.." && pwd)
sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq)
fail() { echo "installed-package-test: FAIL: $*" >&2; exit 1; }
step() { echo "installed-package-test: $*"; }

if dpkg-query -W -f='${Status}' vorn-whoisd 2>/dev/null | grep -qv 'not-installed'; then
  fail "vorn-whoisd is installed here already; remove it first"
fi
# What the package brings, and what installing it adds elsewhere.
mapfile -t shipped < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
leftovers() {
  find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled \
       /var/lib/systemd/deb-systemd-helper-masked /usr/lib/vorn-whoisd /usr/share/doc/vorn-whoisd \
       -name '*vorn-whoisd*' 2>/dev/null || true
  for f in "${shipped[@]}"; do [ -e "$f" ] && echo "$f"; done
  return 0
}
[ -z "$(leftovers)" ] || fail "files of vorn-whoisd before installing: $(leftovers)"

work=$(mktemp -d /tmp/vorn-pkgtest.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
  # Never leave the package behind on a failure.
  if dpkg-query -W -f='${Status}' vorn-whoisd 2>/dev/null | grep -qv 'not-installed'; then
    "${apt[@]}" purge vorn-whoisd >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

step "installing $(basename "$deb")"
"${apt[@]}" install "$deb" >/dev/null

usage=$(/usr/sbin/vorn-whoisd -h)
[ "$usage" = "usage: /usr/sbin/vorn-whoisd [-hv] [-r rpcurl] [-P bindport] [-H bindhost] [-W httphost:port] [-T proxy]... [-M host:port] [-n whoisname]" ] \
  || fail "usage line: $usage"
page=$(man -w vorn-whoisd) || fail "man -w vorn-whoisd finds no page"
[ "$page" = /usr/share/man/man8/vorn-whoisd.8.gz ] || fail "manual page at $page"
for unit in vorn-whoisd.service vorn-whoisd.socket; do
  [ -f "/lib/systemd/system/$unit" ] || fail "$unit missing"
done
# Enabled at installation: the socket, which starts the service on demand.
[ -L /etc/systemd/system/sockets.target.wants/vorn-whoisd.socket ] || fail "socket not enabled"
said=$(systemd-analyze verify /lib/systemd/system/vorn-whoisd.socket /lib/systemd/system/vorn-whoisd.service 2>&1) \
  || fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify: $said"
libs=$(ldd /usr/sbin/vorn-whoisd)
kelnmq=$(awk '$1 == "libkelnmq.so" {print $3}' <<< "$libs")
[ -n "$kelnmq" ] && [ "$(realpath "$kelnmq")" = /usr/lib/vorn-whoisd/libkelnmq.so ] \
  || fail "libkelnmq not found in /usr/lib/vorn-whoisd: $libs"
step "usage line, manual page, units, private library: in place"

# One query to the installed server, bound as usual on a kernel-chosen port.
endpoint="ipc://$work/vornd.sock"
"$stub" -e "$endpoint" -f "$repo/stub/sample-records.json" > "$work/stub.out" 2>&1 &
pids+=($!)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/sbin/vorn-whoisd -H 127.0.0.1 -P "$port" -r "$endpoint" > "$work/server.out" 2>&1 &
pids+=($!)
answer=$(python3 - "$port" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
for _ in range(200):
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        break
    except OSError:
        time.sleep(0.05)
sock.sendall(b"abc.vorn\r\n")
data = b""
while chunk := sock.recv(65536):
    data += chunk
sys.stdout.write(data.decode())
PY
)
case $answer in
  "; entry 0 for abc.vorn"*"current-address: "*) ;;
  *) fail "answer of the installed server: $answer" ;;
esac
step "the installed server answered: $(head -1 <<< "$answer")"
kill "${pids[1]}"

# The installed server behind systemd-socket-activate, IPv4 and IPv6 clients.
(cd "$repo/tests/e2e" && VORN_WHOISD=/usr/sbin/vorn-whoisd VORN_STUB="$stub" \
   VORN_RECORDS="$repo/stub/sample-records.json" PYTHONDONTWRITEBYTECODE=1 \
   python3 -m unittest -v test_socket_activation) || fail "socket activation of the installed server"

step "removing and purging"
"${apt[@]}" remove vorn-whoisd >/dev/null
"${apt[@]}" purge vorn-whoisd >/dev/null
if dpkg-query -W -f='${Status}' vorn-whoisd 2>/dev/null | grep -qv 'not-installed'; then
  fail "dpkg still knows vorn-whoisd: $(dpkg-query -W -f='${Status}' vorn-whoisd)"
fi
left=$(leftovers)
[ -z "$left" ] || fail "left after purge: $left"
step "purged: nothing of it is left"

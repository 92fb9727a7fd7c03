#!/usr/bin/env bash
# CI for the Debian packages: builds the amd64 and the armhf package, runs
# lintian on both (any error or warning fails), installs the amd64 one and
# runs the package test (usage line, manual page, units, one query, the
# socket-activation tests against the installed server, purge), and serves
# one IPv4 and one IPv6 query with the armhf package's server under qemu,
# socket-activated. Runs as root (or through sudo); installs what it needs
# when missing. Environment: JOBS (compile jobs, default at most 6).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
step() {
  local t=$SECONDS
  echo "===== ci-packages: $*"
  "$@"
  echo "===== ci-packages: $(( SECONDS - t )) s: $*"
}

bash scripts/install-deps.sh lintian systemd man-db qemu-user-static
version=$(dpkg-parsechangelog -S Version)
amd64=dist/vorn-whoisd_${version}_amd64.deb
armhf=dist/vorn-whoisd_${version}_armhf.deb

step bash scripts/package.sh
step bash scripts/package.sh --arch armhf
# lintian refuses nothing for being run as root, but says so on stderr.
step lintian --pedantic --display-info --fail-on error,warning "$amd64" "$armhf"
for deb in "$amd64" "$armhf"; do
  echo "$deb: $(stat -c %s "$deb") bytes; Depends: $(dpkg-deb -f "$deb" Depends)"
done

# The stand-in daemon the package test queries through (not in the package).
jobs=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}
cmake -S . -B build >/dev/null
step cmake --build build -j"$jobs" --target vornd-stub
step bash tests/packaging/installed-package-test.sh "$amd64" build/vornd-stub

smoke_pids=() smoke_work=
smoke_cleanup() {
  [ ${#smoke_pids[@]} -eq 0 ] || kill "${smoke_pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -z "$smoke_work" ] || rm -rf "$smoke_work"
}
trap smoke_cleanup EXIT

armhf_smoke() {
  local work port endpoint
  work=$(mktemp -d /tmp/vorn-armhf-smoke.XXXXXX)
  smoke_work=$work
  dpkg-deb -x "$armhf" "$work/root"
  endpoint="ipc://$work/vornd.sock"
  build/vornd-stub -e "$endpoint" -f stub/sample-records.json > "$work/stub.out" 2>&1 &
  smoke_pids+=($!)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  systemd-socket-activate -l "$port" qemu-arm-static -L / "$work/root/usr/sbin/vorn-whoisd" -r "$endpoint" \
    > "$work/server.out" 2> "$work/server.err" &
  smoke_pids+=($!)
  python3 - "$port" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
def query(host, name):
    for _ in range(400):
        try:
            sock = socket.create_connection((host, port), timeout=30)
            break
        except OSError:
            time.sleep(0.05)
    sock.sendall(name + b"\r\n")
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    return data
for host in ("127.0.0.1", "::1"):
    answer = query(host, b"abc.vorn")
    if not answer.startswith(b"; entry 0 for abc.vorn\n") or b"current-address: " not in answer:
        sys.exit("armhf server, client on %s: %r" % (host, answer))
    print("armhf server, client on %s: %s" % (host, answer.split(b"\n")[0].decode()))
PY
  head -1 "$work/server.out"
}
step armhf_smoke

echo "===== ci-packages: passed in $(( SECONDS - started )) s"

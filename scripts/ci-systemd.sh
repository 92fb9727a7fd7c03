#!/usr/bin/env bash
# The amd64 package under a real systemd: a minimal Debian made with
# mmdebstrap (its tarball cached in build/systemd-test/), booted with
# systemd-nspawn. The container shares this machine's network, so the test
# moves the socket to a free port through a drop-in (never 43) and queries
# it from outside, on loopback only. In order:
#   upgrade   the previous build (the parent commit's tree, versioned lower)
#             installed, then this one over it: the socket listens again
#   no daemon no vornd and no /var/lib/vorn: a query gets "; cannot find
#             info" within 15 s (the service starts there)
#   answers   the stand-in daemon started inside (with the folder made only
#             now): every sample name byte for byte, over IPv4 and IPv6
#   rdap      `systemctl enable --now vorn-whoisd-rdap.socket` (moved to a
#             second free port): the running server restarts and serves it,
#             every sample name over HTTP on IPv4 and IPv6
#   restart   32 clients querying without pause across two
#             `systemctl restart vorn-whoisd`, a quarter of them over HTTP:
#             no failed or cut answer; then a stop, after which the server
#             has exited with status 0
#   caps      systemctl show reports the unit's MemoryMax, MemoryHigh and
#             TasksMax (and systemd-analyze security its exposure)
#   purge     no file of the package is left
# The container is powered off and its files removed at the end, whatever
# happens. Runs as root; installs what it needs when missing.
# Usage: scripts/ci-systemd.sh [--deb NEW.deb] [--old-deb OLD.deb]
#   (default: builds both with scripts/package.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
started=$SECONDS
say() { printf 'ci-systemd [%4d s] %s\n' $(( SECONDS - started )) "$*"; }
fail() { say "FAIL: $*"; exit 1; }

deb= old=
while [ $# -gt 0 ]; do
  case $1 in
    --deb) deb=$(realpath "${2:?}"); shift 2 ;;
    --old-deb) old=$(realpath "${2:?}"); shift 2 ;;
    *) echo "usage: $0 [--deb NEW.deb] [--old-deb OLD.deb]" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "ci-systemd.sh: run as root (systemd-nspawn needs it)" >&2; exit 1; }

bash scripts/install-deps.sh mmdebstrap systemd-container dpkg-dev python3
work=$repo/build/systemd-test
mkdir -p "$work"
version=$(dpkg-parsechangelog -S Version)
if [ -z "$deb" ]; then
  bash scripts/package.sh
  deb=$repo/dist/vorn-whoisd_${version}_amd64.deb
fi
# The base system: systemd and what the packages depend on, so that dpkg
# installs them with no download. Cached under a name that changes with that
# list. Made while the previous build compiles, from this package's
# dependencies; made again in the rare case the previous build needs more.
include=systemd,systemd-sysv,dbus
add_depends() {
  local p
  for p in $(dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g'); do
    case ,$include, in *,"$p",*) ;; *) include+=",$p" ;; esac
  done
}
tarball_for() { echo "$work/bookworm-$(sha1sum <<< "$1" | cut -c1-12).tar"; }
make_base() {
  mmdebstrap --quiet --format=tar --variant=minbase --include="$1" bookworm "$2.part" > "$work/mmdebstrap.log" 2>&1 \
    && mv "$2.part" "$2"
}
add_depends "$deb"
tarball=$(tarball_for "$include")
base_pid=
# On a failure before the wait below, mmdebstrap still ends by itself.
trap '[ -z "$base_pid" ] || wait "$base_pid" 2>/dev/null' EXIT
if [ ! -f "$tarball" ]; then
  say "making the base system in the background (mmdebstrap, $include)"
  make_base "$include" "$tarball" &
  base_pid=$!
fi

if [ -z "$old" ]; then
  # The previous build: the parent commit, or this tree again where the
  # clone has no history. Either way versioned just below this one.
  prev=HEAD
  git rev-parse -q --verify 'HEAD^{commit}' >/dev/null && git rev-parse -q --verify 'HEAD^' >/dev/null && prev=HEAD^
  bash scripts/package.sh --rev "$prev" --version "${version}~prev" --out "$work/prev"
  old=$work/prev/vorn-whoisd_${version}~prev_amd64.deb
fi
jobs=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}
cmake -S . -B build >/dev/null
cmake --build build -j"$jobs" --target vornd-stub >/dev/null

if [ -n "$base_pid" ]; then
  wait "$base_pid" || { tail -20 "$work/mmdebstrap.log"; fail "mmdebstrap"; }
  base_pid=
  say "base system made"
fi
before=$include
add_depends "$old"
if [ "$include" != "$before" ]; then
  tarball=$(tarball_for "$include")
  if [ ! -f "$tarball" ]; then
    say "making the base system again for the previous build (mmdebstrap, $include)"
    make_base "$include" "$tarball" || { tail -20 "$work/mmdebstrap.log"; fail "mmdebstrap"; }
  fi
fi
# Only the tarball in use is kept.
find "$work" -maxdepth 1 -name 'bookworm-*.tar*' ! -name "$(basename "$tarball")" -delete

# A port free for IPv4 and IPv6 alike, below the range the kernel hands out
# to outgoing connections, so that no client takes it meanwhile.
free_port() {
python3 - "$@" <<'PY'
import random, socket, sys
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(200):
    port = random.randrange(10000, low)
    if str(port) in sys.argv[1:]:
        continue
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            s.bind(("::", port))
        print(port)
        break
    except OSError:
        pass
PY
}
port=$(free_port)
[ -n "$port" ] && [ "$port" != 43 ] || fail "no free port"
http_port=$(free_port "$port")
[ -n "$http_port" ] || fail "no free port for HTTP"

rootfs=$work/root
nspawn_pid= leader=
inside() { nsenter -t "$leader" -m -u -i -p -- env SYSTEMD_PAGER= DEBIAN_FRONTEND=noninteractive "$@"; }
# The client outside, with the answers the end-to-end tests expect.
export VORN_RECORDS=$repo/stub/sample-records.json
client() {
  local out status=0
  out=$(python3 tests/packaging/systemd_client.py "$@" 2>&1) || status=$?
  sed 's/^/ci-systemd        /' <<< "$out"
  return "$status"
}
cleanup() {
  local status=$?
  trap - EXIT
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    if [ "$status" -ne 0 ] && [ -n "$leader" ]; then
      inside journalctl --no-pager -u vorn-whoisd.service -u vorn-whoisd.socket -u vorn-whoisd-rdap.socket | grep -v "lookup name : " | tail -25 || true
    fi
    [ -z "$leader" ] || inside systemctl poweroff --no-block >/dev/null 2>&1 || kill -TERM "$nspawn_pid" 2>/dev/null || true
    for _ in $(seq 300); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  rm -rf "$rootfs"
  say "container powered off and removed; $([ "$status" -eq 0 ] && echo passed || echo failed) in $(( SECONDS - started )) s"
  exit "$status"
}
trap cleanup EXIT
# A signal ends the script through the same clean-up.
trap "exit 130" INT
trap "exit 143" TERM

rm -rf "$rootfs"
mkdir -p "$rootfs"
tar -C "$rootfs" -xf "$tarball"
mkdir -p "$rootfs/root/debs" "$rootfs/opt/vorn-test" "$rootfs/etc/systemd/system/vorn-whoisd.socket.d" \
  "$rootfs/etc/systemd/system/vorn-whoisd-rdap.socket.d"
cp "$old" "$rootfs/root/debs/old.deb"
cp "$deb" "$rootfs/root/debs/new.deb"
cp build/vornd-stub stub/sample-records.json "$rootfs/opt/vorn-test/"
printf '[Socket]\nListenStream=\nListenStream=%s\n' "$port" > "$rootfs/etc/systemd/system/vorn-whoisd.socket.d/test-port.conf"
printf '[Socket]\nListenStream=\nListenStream=%s\n' "$http_port" > "$rootfs/etc/systemd/system/vorn-whoisd-rdap.socket.d/test-port.conf"

booted=$SECONDS
systemd-nspawn --quiet --boot --register=no --keep-unit --console=passive \
  --machine=vorn-systemd-test -D "$rootfs" > "$work/nspawn.log" 2>&1 &
nspawn_pid=$!
for _ in $(seq 200); do
  leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
  [ -n "$leader" ] && break
  sleep 0.1
done
[ -n "$leader" ] || { cat "$work/nspawn.log"; fail "the container did not start"; }
# systemctl answers once the container's systemd has its private socket.
state=
for _ in $(seq 600); do
  state=$(timeout 60 nsenter -t "$leader" -m -u -i -p -- systemctl is-system-running --wait 2>/dev/null || true)
  case $state in running|degraded|maintenance|stopping|offline) break ;; esac
  sleep 0.1
done
case $state in running|degraded) ;; *) cat "$work/nspawn.log"; fail "the container's systemd: ${state:-no answer}" ;; esac
say "booted $(inside sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), systemd $(inside systemctl --version | awk 'NR == 1 {print $2}') in $(( SECONDS - booted )) s ($state); socket on port $port"

# What the system holds before the package, less what changes by itself.
snapshot() {
  (cd "$rootfs" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
     -o -path ./var/tmp -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/dpkg -o -path ./var/lib/apt \) \
     -prune -o -print | sort)
}
snapshot > "$work/before.txt"

# upgrade: the previous build, then this one over it.
inside dpkg -i /root/debs/old.deb > "$work/dpkg-old.log" 2>&1 || { cat "$work/dpkg-old.log"; fail "installing the previous build"; }
say "installed the previous build $(inside dpkg-query -W -f='${Version}' vorn-whoisd): socket $(inside systemctl is-active vorn-whoisd.socket)"
inside dpkg -i /root/debs/new.deb > "$work/dpkg-new.log" 2>&1 || { cat "$work/dpkg-new.log"; fail "upgrading"; }
now=$(inside dpkg-query -W -f='${Version}' vorn-whoisd)
[ "$now" = "$(dpkg-deb -f "$deb" Version)" ] || fail "after the upgrade dpkg has $now"
dpkg --compare-versions "$(dpkg-deb -f "$old" Version)" lt "$now" || fail "the previous build is not older than $now"
for unit in vorn-whoisd.socket; do
  [ "$(inside systemctl is-enabled $unit)" = enabled ] || fail "$unit not enabled after the upgrade"
  [ "$(inside systemctl is-active $unit)" = active ] || fail "$unit not active after the upgrade"
done
say "upgraded to $now: socket enabled and listening, service $(inside systemctl is-active vorn-whoisd.service || true) until the first client"

# no daemon: nothing at /var/lib/vorn, no vornd.
[ ! -e "$rootfs/var/lib/vorn" ] || fail "/var/lib/vorn exists already"
say "no daemon, no /var/lib/vorn:"
client no-info "$port" 15 || fail "no answer without the daemon"
[ "$(inside systemctl is-active vorn-whoisd.service)" = active ] || fail "the service is not running: $(inside systemctl status --no-pager vorn-whoisd.service)"
say "  service $(inside systemctl show -p ActiveState -p SubState -p NRestarts vorn-whoisd.service | paste -sd ' ')"

# answers: the stand-in daemon comes now; the server reaches it without a restart.
inside mkdir -m 0755 /var/lib/vorn
inside systemd-run --quiet --unit=vornd-stub -p UMask=0000 \
  /opt/vorn-test/vornd-stub -e ipc:///var/lib/vorn/vornd.sock -f /opt/vorn-test/sample-records.json
for _ in $(seq 100); do [ -S "$rootfs/var/lib/vorn/vornd.sock" ] && break; sleep 0.1; done
[ -S "$rootfs/var/lib/vorn/vornd.sock" ] || fail "the stand-in daemon did not listen"
client wait-answered "$port" 30 || fail "the server did not reach the stand-in daemon"
client answers "$port" || fail "answers"
say "answers: byte for byte over IPv4 and IPv6 (stand-in daemon inside, same service process)"

# rdap: shipped but not enabled; enabling it is all an operator does.
[ "$(inside systemctl is-enabled vorn-whoisd-rdap.socket || true)" = disabled ] \
  || fail "vorn-whoisd-rdap.socket is $(inside systemctl is-enabled vorn-whoisd-rdap.socket || true), not disabled, after install"
pid_plain=$(inside systemctl show -p MainPID --value vorn-whoisd.service)
# systemd refuses to start a socket whose service runs: the server is
# stopped first (it drains; the WHOIS socket keeps its clients waiting), and
# the next client starts it with both sockets.
inside systemctl stop vorn-whoisd.service 2>/dev/null
inside systemctl enable --now vorn-whoisd-rdap.socket 2>/dev/null
[ "$(inside systemctl is-active vorn-whoisd-rdap.socket)" = active ] || fail "vorn-whoisd-rdap.socket did not start"
client wait-answered "$port" 30 || fail "no WHOIS answer after the RDAP socket started"
pid_rdap=$(inside systemctl show -p MainPID --value vorn-whoisd.service)
[ "$pid_rdap" != "$pid_plain" ] || fail "the server was not started again"
client rdap "$http_port" || fail "RDAP answers"
inside journalctl --no-pager -u vorn-whoisd.service | grep -q "serving HTTP on \[::\]:$http_port" \
  || fail "the server does not say it serves HTTP on $http_port"
say "rdap: socket $(inside systemctl is-enabled vorn-whoisd-rdap.socket) and $(inside systemctl is-active vorn-whoisd-rdap.socket) on port $http_port, pid $pid_plain -> $pid_rdap"

# restart: 32 clients without pause, two restarts.
pid_before=$(inside systemctl show -p MainPID --value vorn-whoisd.service)
python3 tests/packaging/systemd_client.py load "$port" 14 32 "$http_port" > "$work/load.txt" 2>&1 &
load_pid=$!
restarts=()
for pause in 4 4; do
  sleep "$pause"
  t=$(date +%s.%N)
  inside systemctl restart vorn-whoisd.service
  restarts+=("$(python3 -c "import sys, time; print('%.2f' % (time.time() - float(sys.argv[1])))" "$t") s")
done
load_status=0
wait "$load_pid" || load_status=$?
pid_after=$(inside systemctl show -p MainPID --value vorn-whoisd.service)
sed 's/^/ci-systemd        /' "$work/load.txt"
[ "$pid_before" != "$pid_after" ] || fail "the service was not restarted (pid $pid_before)"
say "restart: two restarts under load (each took ${restarts[*]}), pid $pid_before -> $pid_after"
# Lost queries fail the run once the rest has been checked too.
[ "$load_status" -eq 0 ] || say "  queries lost across the restarts"
# A stop: the server exits by itself with status 0 (systemd would call a
# death by SIGTERM clean too, so its exit code is read: 1 is "exited").
inside systemctl stop vorn-whoisd.service 2>/dev/null  # (it warns that the socket may start it again)
exit_how=$(inside systemctl show -p ExecMainCode -p ExecMainStatus --value vorn-whoisd.service | paste -sd ' ')
[ "$exit_how" = "1 0" ] || fail "systemctl stop: ExecMainCode and ExecMainStatus $exit_how, not an exit with 0"
say "  systemctl stop: the server exited with status 0"

# caps: what systemd applies is what the unit says.
unit_file=$rootfs/lib/systemd/system/vorn-whoisd.service
for key in MemoryMax MemoryHigh TasksMax; do
  want=$(sed -n "s/^$key=//p" "$unit_file")
  [ -n "$want" ] || fail "the unit sets no $key="
  [ "$key" = TasksMax ] || want=$(numfmt --from=iec "$want")
  got=$(inside systemctl show -p "$key" --value vorn-whoisd.service)
  [ "$got" = "$want" ] || fail "systemctl show $key: $got, the unit says $want"
done
say "caps: $(inside systemctl show -p MemoryHigh -p MemoryMax -p TasksMax vorn-whoisd.service | paste -sd ' ')"
say "  $(inside systemd-analyze security --no-pager vorn-whoisd.service 2>/dev/null | tail -1 | sed 's/^→ //')"
# Under a host with the legacy cgroup hierarchy the container's memory
# controller is read-only: systemd records the cap but cannot apply it.
if [ "$(inside systemctl show -p MemoryCurrent --value vorn-whoisd.service)" = "[not set]" ]; then
  say "  (not applied in this container: its memory controller is not systemd's to write)"
fi

# purge: the test's own daemon and folder go first, then the package.
inside systemctl stop vornd-stub.service
inside rm -rf /var/lib/vorn
inside systemctl disable --now vorn-whoisd-rdap.socket 2>/dev/null
inside systemctl stop vorn-whoisd.socket vorn-whoisd.service
inside dpkg --purge vorn-whoisd > "$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log"; fail "purge"; }
inside systemctl daemon-reload
snapshot > "$work/after.txt"
left=$(comm -13 "$work/before.txt" "$work/after.txt")
gone=$(comm -23 "$work/before.txt" "$work/after.txt")
[ -z "$left" ] || fail "left after purge: $left"
[ -z "$gone" ] || fail "removed by the package but there before: $gone"
say "purge: no file left ($(wc -l < "$work/after.txt") paths compared)"
[ "$load_status" -eq 0 ] || fail "queries were lost across the restarts (above)"

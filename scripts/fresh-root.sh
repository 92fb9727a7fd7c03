#!/usr/bin/env bash
# Times scripts/demo.sh or scripts/test.sh as a new user meets them: in a
# fresh minimal Debian 12 root (mmdebstrap --variant=apt bookworm) with the
# hosts file Debian's installer writes and a clone of this repository's
# HEAD, entered with chroot. Prints the packages the command installed and
# its time: for the demo, to its first WHOIS answer (then it is stopped);
# for the tests, the whole command, with its exit status.
#
#   scripts/fresh-root.sh demo|test [--npm-cafile FILE]
#
# --npm-cafile: the certificate authority of a proxy in the way, given to
# npm in the root (as `npm config set cafile` would). Runs as root; installs
# mmdebstrap when missing. The demo listens on 127.0.0.1, on PORT (14343)
# and HTTP_PORT (18043), so as not to meet a demo already running here.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-}
[ "$what" = demo ] || [ "$what" = test ] || { echo "usage: $0 demo|test [--npm-cafile FILE]" >&2; exit 2; }
cafile=
if [ "${2:-}" = --npm-cafile ]; then cafile=${3:?--npm-cafile needs a file}; fi
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: runs as root (chroot, mounts)" >&2; exit 1; }
command -v mmdebstrap >/dev/null || bash scripts/install-deps.sh --demo mmdebstrap

work=$(mktemp -d /tmp/vorn-fresh-root.XXXXXX)
root=$work/root
pid=
cleanup() {
  if [ -n "$pid" ]; then
    # The demo's own shell, inside the root: it stops the server and the stand-in.
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && [ "$(cat "$p/comm" 2>/dev/null)" = bash ] \
        && kill -TERM "${p#/proc/}" 2>/dev/null || true
    done
    wait "$pid" 2>/dev/null || true
  fi
  for m in dev sys proc; do umount -R "$root/$m" 2>/dev/null || umount -lR "$root/$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mmdebstrap --quiet --variant=apt bookworm "$root"
echo vorn-fresh > "$root/etc/hostname"
printf '127.0.0.1\tlocalhost\n127.0.1.1\tvorn-fresh\n\n# The following lines are desirable for IPv6 capable hosts\n::1     localhost ip6-localhost ip6-loopback\nff02::1 ip6-allnodes\nff02::2 ip6-allrouters\n' \
  > "$root/etc/hosts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q "$PWD" "$root/root/vorn-whoisd"
git -C "$root/root/vorn-whoisd" checkout -q "$(git rev-parse HEAD)"
if [ -n "$cafile" ]; then
  cp "$cafile" "$root/root/npm-ca.pem"
  echo "cafile=/root/npm-ca.pem" > "$root/root/.npmrc"
fi
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
before=$(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii')

inside() {
  env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    PORT=14343 HTTP_PORT=18043 chroot "$root" bash -c "cd /root/vorn-whoisd && $1"
}
log=$work/output.log
start=$(date +%s.%N)
if [ "$what" = demo ]; then
  inside 'exec scripts/demo.sh' > "$log" 2>&1 &
  pid=$!
  answered=
  while kill -0 "$pid" 2>/dev/null; do
    if printf 'abc.vorn\r\n' | timeout 3 bash -c 'exec 3<>/dev/tcp/127.0.0.1/14343 && cat >&3 && cat <&3' 2>/dev/null \
        | grep -q '^; entry 0 for abc.vorn'; then
      answered=$(date +%s.%N)
      break
    fi
    sleep 0.5
  done
  [ -n "$answered" ] || { tail -20 "$log"; echo "fresh-root: the demo ended without answering" >&2; exit 1; }
  elapsed=$(awk -v a="$start" -v b="$answered" 'BEGIN { printf "%.0f", b - a }')
  result="first answer after $elapsed s"
else
  status=0
  inside 'scripts/test.sh' > "$log" 2>&1 || status=$?
  elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  result="exit status $status after $elapsed s; $(grep -m1 'tests passed' "$log" || echo 'no test summary')"
  [ "$status" -eq 0 ] || tail -5 "$log"
fi
after=$(chroot "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii')
echo "fresh-root $what: $((after - before)) packages installed (on $before), $result; $(nproc) cores"

#!/usr/bin/env bash
# Builds the amd64 package in a clean Debian 12 chroot: mmdebstrap's buildd
# variant (essential packages, apt and build-essential; its tarball cached in
# build/clean-build/), then only what debian/control's Build-Depends line
# names (apt-get satisfy), then dpkg-buildpackage as an unprivileged user. A
# build dependency missing from debian/control fails here, as it would on a
# build daemon. The chroot is removed at the end, whatever happens; apt's
# downloads are kept beside the tarball for the next run.
# Runs as root; installs what it needs when missing.
# Environment: JOBS (compile jobs; default the core count, at most 6).
# Result: build/clean-build/vorn-whoisd_VERSION_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
started=$SECONDS
say() { printf 'ci-clean-build [%4d s] %s\n' $(( SECONDS - started )) "$*"; }
[ "$(id -u)" -eq 0 ] || { echo "ci-clean-build.sh: run as root (the chroot needs it)" >&2; exit 1; }

bash scripts/install-deps.sh mmdebstrap systemd-container dpkg-dev
work=$repo/build/clean-build
mkdir -p "$work/archives/partial"
version=$(dpkg-parsechangelog -S Version)
# The field's text, continuation lines joined: apt-get satisfy takes it as is.
build_depends=$(awk '/^Build-Depends:/ {on = 1; sub(/^Build-Depends:/, ""); printf "%s", $0; next}
                     on && /^[ \t]/ {printf "%s", $0; next} {on = 0}' debian/control | tr -s ' \t' ' ')
[ -n "$build_depends" ] || { echo "ci-clean-build.sh: no Build-Depends in debian/control" >&2; exit 1; }

tarball=$work/bookworm-buildd.tar
if [ ! -f "$tarball" ]; then
  say "making the chroot (mmdebstrap --variant=buildd)"
  mmdebstrap --quiet --format=tar --variant=buildd bookworm "$tarball.part" > "$work/mmdebstrap.log" 2>&1 \
    || { tail -20 "$work/mmdebstrap.log"; exit 1; }
  mv "$tarball.part" "$tarball"
fi

chroot=$work/root
cleanup() {
  local status=$?
  rm -rf "$chroot"
  say "chroot removed; $([ "$status" -eq 0 ] && echo passed || echo failed) in $(( SECONDS - started )) s"
  exit "$status"
}
trap cleanup EXIT
# A signal ends the script through the same clean-up.
trap "exit 130" INT
trap "exit 143" TERM
rm -rf "$chroot"
mkdir -p "$chroot"
tar -C "$chroot" -xf "$tarball"
src=/build/vorn-whoisd-$version
mkdir -p "$chroot$src"
git ls-files -z -co --exclude-standard | tar --null --ignore-failed-read -T - -cf - | tar -x -C "$chroot$src"

jobs=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}
say "build dependencies:$build_depends"
# Inside: the declared dependencies, then the build by a user of its own
# (Rules-Requires-Root: no says the build needs no root).
systemd-nspawn --quiet --register=no --keep-unit --machine=vorn-clean-build -D "$chroot" \
  --bind="$work/archives:/var/cache/apt/archives" \
  --setenv=DEBIAN_FRONTEND=noninteractive --setenv=DEB_BUILD_OPTIONS="parallel=$jobs" \
  --setenv=BUILD_DEPENDS="$build_depends" --setenv=SRC="$src" \
  sh -ec '
    apt-get update -qq
    apt-get satisfy -y -qq --no-install-recommends "$BUILD_DEPENDS" > /build/satisfy.log 2>&1 \
      || { tail -30 /build/satisfy.log; exit 1; }
    useradd --create-home builder
    chown -R builder: /build
    cd "$SRC"
    runuser -u builder -- dpkg-buildpackage -b -uc -us > /build/build.log 2>&1 || {
      # What is missing, ahead of the configure logs dh_auto_configure prints.
      grep -m 10 -E "not found|Could NOT find|No package|error:" /build/build.log; exit 1; }
  ' || { say "the clean build failed"; exit 1; }

deb=vorn-whoisd_${version}_amd64.deb
mv "$chroot/build/$deb" "$work/$deb"
say "built build/clean-build/$deb ($(stat -c %s "$work/$deb") bytes); Depends: $(dpkg-deb -f "$work/$deb" Depends)"

#!/usr/bin/env bash
# Builds the Debian package of the server: dist/vorn-whoisd_VERSION_ARCH.deb,
# for this machine's architecture or, with --arch armhf, cross-built for the
# board (dpkg-buildpackage -a armhf with the cross and nocheck profiles and
# the cross compilers scripts/build-armhf.sh uses).
# Installs what the build needs when it is missing (through sudo when not
# root). Builds in a copy of the tree under build-deb/ARCH, since
# dpkg-buildpackage writes its results beside the source folder.
# Usage: scripts/package.sh [--arch ARCH]
# Environment: JOBS (compile jobs; default the core count, at most 6).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
host=$(dpkg --print-architecture)
arch=$host
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:?--arch needs an architecture}; shift 2 ;;
    *) echo "usage: $0 [--arch ARCH]" >&2; exit 2 ;;
  esac
done

tools=(debhelper dpkg-dev lintian)
build_deps=(cmake pkgconf libuv1-dev libzmq3-dev cppzmq-dev libsodium-dev nlohmann-json3-dev)
if [ "$arch" = "$host" ]; then
  bash scripts/install-deps.sh "${tools[@]}" "${build_deps[@]}"
else
  # The :ARCH libraries must match the host's versions; apt may upgrade some
  # host packages within the release to get there (as build-armhf.sh says).
  dpkg --print-foreign-architectures | grep -qx "$arch" || {
    sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" dpkg --add-architecture "$arch"
  }
  cross=("crossbuild-essential-$arch" "pkgconf:$arch")
  for p in libuv1-dev libzmq3-dev cppzmq-dev libsodium-dev; do cross+=("$p:$arch"); done
  bash scripts/install-deps.sh "${tools[@]}" cmake nlohmann-json3-dev "${cross[@]}"
fi

version=$(dpkg-parsechangelog -S Version)
project=$(sed -n 's/^project(vorn-whoisd VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project" ]; then
  echo "package.sh: debian/changelog says $version, CMakeLists.txt says $project: make them agree" >&2
  exit 1
fi

work=$root/build-deb/$arch
src=$work/vorn-whoisd-$version
rm -rf "$work"
mkdir -p "$src" "$root/dist"
# The tracked and new files as they are now, without build folders.
git ls-files -z -co --exclude-standard | tar --null --ignore-failed-read -T - -cf - | tar -x -C "$src"

jobs=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}
export DEB_BUILD_OPTIONS="parallel=$jobs${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
started=$SECONDS
cd "$src"
if [ "$arch" = "$host" ]; then
  dpkg-buildpackage -b -uc -us > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
else
  DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}" \
    dpkg-buildpackage -a "$arch" -Pcross,nocheck -b -uc -us > "$work/build.log" 2>&1 \
    || { tail -40 "$work/build.log"; exit 1; }
fi
deb=vorn-whoisd_${version}_${arch}.deb
mv "$work/$deb" "$root/dist/$deb"
echo "package.sh: dist/$deb ($(stat -c %s "$root/dist/$deb") bytes) in $(( SECONDS - started )) s; log in build-deb/$arch/build.log"

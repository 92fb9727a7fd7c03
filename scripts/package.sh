#!/usr/bin/env bash
# Builds the Debian package of the server: dist/vorn-whoisd_VERSION_ARCH.deb,
# for this machine's architecture or, with --arch armhf, cross-built for the
# board (dpkg-buildpackage -a armhf with the cross and nocheck profiles and
# the cross compilers scripts/build-armhf.sh uses).
# Installs what the build needs when it is missing (through sudo when not
# root): the build dependencies debian/control declares, for ARCH. Builds in
# a copy of the tree under build-deb/ARCH, since dpkg-buildpackage writes its
# results beside the source folder.
# Usage: scripts/package.sh [--arch ARCH] [--rev REV] [--version V] [--out DIR]
#   --rev REV     build git revision REV instead of the tree as it is now
#   --version V   give the package version V instead of debian/changelog's
#                 (an earlier build for an upgrade test, say 0.1.0~prev)
#   --out DIR     write the package to DIR (default dist/)
# Environment: JOBS (compile jobs; default the core count, at most 6).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
host=$(dpkg --print-architecture)
arch=$host rev= version_override= out=$root/dist
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:?--arch needs an architecture}; shift 2 ;;
    --rev) rev=${2:?--rev needs a git revision}; shift 2 ;;
    --version) version_override=${2:?--version needs a version}; shift 2 ;;
    --out) out=$(realpath -m "${2:?--out needs a folder}"); shift 2 ;;
    *) echo "usage: $0 [--arch ARCH] [--rev REV] [--version V] [--out DIR]" >&2; exit 2 ;;
  esac
done

tools=(debhelper dpkg-dev lintian)
# The declared build dependencies, less debhelper-compat (debhelper brings it)
# and version constraints: what a clean chroot gets, so a dependency missing
# from debian/control fails here as it would there.
mapfile -t build_deps < <(awk '/^Build-Depends:/ {on = 1; sub(/^Build-Depends:/, ""); print; next}
                                on && /^[ \t]/ {print; next} {on = 0}' debian/control \
  | tr ',' '\n' | sed 's/[[(].*//; s/[[:space:]]//g' | grep -v -e '^$' -e '^debhelper-compat$')
if [ "$arch" = "$host" ]; then
  bash scripts/install-deps.sh "${tools[@]}" "${build_deps[@]}"
else
  # The :ARCH libraries must match the host's versions; apt may upgrade some
  # host packages within the release to get there (as build-armhf.sh says).
  dpkg --print-foreign-architectures | grep -qx "$arch" || {
    sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" dpkg --add-architecture "$arch"
  }
  # Tools run on the build machine; libraries (and pkgconf's wrapper) are
  # for ARCH. Header-only nlohmann-json is the same for every architecture.
  cross=("crossbuild-essential-$arch")
  for p in "${build_deps[@]}"; do
    case $p in
      cmake|nlohmann-json3-dev) cross+=("$p") ;;
      *) cross+=("$p:$arch") ;;
    esac
  done
  bash scripts/install-deps.sh "${tools[@]}" "${cross[@]}"
fi

work=$root/build-deb/$arch
rm -rf "$work"
mkdir -p "$work/tree" "$out"
# The tracked and new files as they are now, without build folders; or the
# files of revision REV.
if [ -n "$rev" ]; then
  git archive --format=tar "$rev" | tar -x -C "$work/tree"
else
  git ls-files -z -co --exclude-standard | tar --null --ignore-failed-read -T - -cf - | tar -x -C "$work/tree"
fi
cd "$work/tree"
version=$(dpkg-parsechangelog -S Version)
project=$(sed -n 's/^project(vorn-whoisd VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project" ]; then
  echo "package.sh: debian/changelog says $version, CMakeLists.txt says $project: make them agree" >&2
  exit 1
fi
if [ -n "$version_override" ]; then
  # Only the copy's changelog changes: its first line names the version.
  sed -i "1s/^vorn-whoisd ([^)]*)/vorn-whoisd ($version_override)/" debian/changelog
  version=$(dpkg-parsechangelog -S Version)
  [ "$version" = "$version_override" ] || { echo "package.sh: cannot set version $version_override" >&2; exit 1; }
fi
src=$work/vorn-whoisd-$version
mv "$work/tree" "$src"
cd "$root"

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
mv "$work/$deb" "$out/$deb"
echo "package.sh: $out/$deb ($(stat -c %s "$out/$deb") bytes) in $(( SECONDS - started )) s; log in build-deb/$arch/build.log"

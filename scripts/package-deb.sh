#!/usr/bin/env bash
# Builds the Debian package build-deb/ketrel_<version>_amd64.deb with Debian's own tools (debian/ and
# dpkg-buildpackage) and checks it with lintian. The version is the one of CMake's project().
#
#   scripts/package-deb.sh             installs what is missing, builds the package, runs lintian
#   scripts/package-deb.sh --packages  only installs what the package build needs
#
# The build works on a copy of the tree in build-deb/ketrel-<version>/ (dpkg-buildpackage writes
# beside the source folder), without the tree's build folders; the programs only, no tests.
# KETREL_JOBS sets the parallel jobs (all cores by default). Install it with
#   sudo apt-get install ./build-deb/ketrel_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KETREL_JOBS:-$(nproc)}
out=$root/build-deb

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
packages=(
    build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
    dpkg-dev debhelper help2man lintian desktop-file-utils
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q \
        --no-install-recommends "${missing[@]}"
fi
[ "${1:-}" = --packages ] && exit 0
[ $# -eq 0 ] || { echo "usage: scripts/package-deb.sh [--packages]" >&2; exit 2; }

version=$(sed -n 's/^project(Ketrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package-deb: no version in CMakeLists.txt's project()" >&2; exit 1; }
src=$out/ketrel-$version
started=$SECONDS

rm -rf "$out"
mkdir -p "$src"
tar -C "$root" --exclude='./build*' --exclude=./.git --exclude=./Testing -cf - . | tar -C "$src" -xf -
# The package's version is the project's: the changelog is written for it, not kept beside it.
cat >"$src/debian/changelog" <<EOS
ketrel ($version) unstable; urgency=medium

  * Ketrel $version.

 -- Ketrel developers <ketrel@example.org>  $(date -R -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}")
EOS

(cd "$src" && DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$jobs" dpkg-buildpackage -b -us -uc)
deb=$out/ketrel_${version}_$(dpkg --print-architecture).deb
echo "== lintian"
lintian --info --display-info "$deb"
echo "Package: $deb ($(du -k "$deb" | cut -f1) KB; $((SECONDS - started)) s)"

#!/usr/bin/env bash
# Cross-builds Ketrel for 64-bit Windows and packs ketrel-windows-x86_64.zip.
#
# Qt for Windows is built once from Debian's own qt6-base source (only Core, Gui, Widgets, Test and
# the Windows platform and style plugins) into a cache outside the clone, named after the Qt version
# and a hash of the options, and reused from then on. KETREL_QT_CACHE moves the cache
# (default /var/cache/ketrel).
#
#   scripts/build-windows.sh            Qt if not cached, then the program, tools, tests and the zip
#   scripts/build-windows.sh --qt-only  only make sure the cached Qt is there
#   scripts/build-windows.sh --qt-path  print the cached Qt's folder (empty and status 1 if absent)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-all}
jobs=${KETREL_JOBS:-$(nproc)}
cache_root=${KETREL_QT_CACHE:-/var/cache/ketrel}
build=${KETREL_WIN_BUILD:-$root/build-windows}

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

install_packages() {
    local packages=(
        build-essential cmake ninja-build pkg-config dpkg-dev zip
        qt6-base-dev qt6-base-dev-tools libgtest-dev googletest
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64
    ) missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q \
        --no-install-recommends "${missing[@]}"
}

# The host's Qt tools (moc, rcc, uic) must be of the same version as the Qt built for Windows, so the
# source is the one of the installed qt6-base-dev.
qt_deb_version() { dpkg-query -W -f='${Version}' qt6-base-dev; }
qt_version() { qt_deb_version | sed 's/[+~-].*//'; }

# Debian's qtbase without its system libraries (they do not exist for Windows here). Its source lacks
# src/3rdparty/wintab, hence no tablet events. OpenGL stays at the default (dynamic): switching it off
# breaks the Windows platform plugin of 6.4.2.
qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
)

qt_key() {
    { qt_deb_version; printf '%s\n' "${qt_options[@]}"; cat "$root/cmake/mingw-w64-x86_64.cmake"
      x86_64-w64-mingw32-g++-posix -dumpfullversion; } | sha256sum | cut -c1-12
}
qt_prefix() { echo "$cache_root/qt-$(qt_version)-mingw-$(qt_key)"; }

# apt-get source through a private apt folder with a deb-src entry, so that the system's lists stay
# as they are.
fetch_qt_source() {
    local src=$1 apt=$cache_root/apt
    mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$src"
    cat >"$apt/sources.list" <<EOS
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
EOS
    local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt" -o APT::Sandbox::User=root)
    apt-get "${opts[@]}" update -q
    (cd "$src" && apt-get "${opts[@]}" source -q "qt6-base=$(qt_deb_version)")
}

build_qt() {
    local prefix; prefix=$(qt_prefix)
    if [ -f "$prefix/.complete" ]; then
        echo "Qt for Windows: cached in $prefix"
        return
    fi
    echo "Qt for Windows: building into $prefix"
    local start=$SECONDS work=$prefix.work
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    fetch_qt_source "$work/src"
    local srcdir; srcdir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
    cp "$root/cmake/mingw-w64-x86_64.cmake" "$work/toolchain.cmake"
    mkdir -p "$prefix"
    cp "$work/toolchain.cmake" "$prefix/mingw-w64-x86_64.cmake"
    cmake -S "$srcdir" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_options[@]}"
    cmake --build "$work/build" -j "$jobs"
    cmake --install "$work/build"
    rm -rf "$work"
    echo "$(( SECONDS - start )) s, $jobs jobs" >"$prefix/.complete"
    echo "Qt for Windows: built in $(( SECONDS - start )) s with $jobs jobs"
}

case $mode in
    --qt-path) p=$(qt_prefix); [ -f "$p/.complete" ] && echo "$p" || exit 1; exit 0 ;;
esac
install_packages
build_qt
[ "$mode" = --qt-only ] && exit 0

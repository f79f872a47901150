#!/usr/bin/env bash
# Cross-builds Ketrel for 64-bit Windows and packs ketrel-windows-x86_64.zip and the installer
# ketrel-<version>-x86_64.msi (wixl, from the same folder as the zip).
#
# Qt for Windows is built once from Debian's own qt6-base source (only Core, Gui, Widgets, Test and
# the Windows platform and style plugins) into a cache outside the clone, named after the Qt version
# and a hash of the options, and reused from then on. KETREL_QT_CACHE moves the cache
# (default /var/cache/ketrel).
#
#   scripts/build-windows.sh            Qt if not cached, then the program, tools, tests, zip and MSI
#   scripts/build-windows.sh --qt-only  only make sure the cached Qt is there
#   scripts/build-windows.sh --qt-path  print the cached Qt's folder (empty and status 1 if absent)
#   scripts/build-windows.sh --packages only install what the Windows build and its tests need
#   scripts/build-windows.sh --msi      only the installer, from the packed folder of a build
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
        xvfb xauth x11-utils xdotool imagemagick fonts-wine wixl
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

# The DLLs the given executables and DLLs import, and theirs, copied beside them from the Qt build
# and the MinGW runtime; anything not found there is the system's.
dll_dirs() {
    echo "$(qt_prefix)/bin"
    dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)"
    dirname "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libwinpthread-1.dll)"
    echo /usr/x86_64-w64-mingw32/lib
}
copy_dlls() {
    local dest=$1 queue=("${@:2}") seen=" " dirs f name d
    mapfile -t dirs < <(dll_dirs)
    while [ ${#queue[@]} -gt 0 ]; do
        f=${queue[0]}
        queue=("${queue[@]:1}")
        while read -r name; do
            case $seen in *" ${name,,} "*) continue ;; esac
            seen+="${name,,} "
            for d in "${dirs[@]}"; do
                if [ -f "$d/$name" ]; then
                    cp "$d/$name" "$dest/"
                    queue+=("$dest/$name")
                    break
                fi
            done
        done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
    done
}

build_program() {
    local prefix; prefix=$(qt_prefix)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DKETREL_TESTS=ON
    cmake --build "$build" -j "$jobs"
}

readme() {
    cat <<'EOS'
Ketrel - диагностический тестер для Windows (64 бит)

Установка
  Установщик ketrel-VERSION-x86_64.msi ставит программу в папку
  C:\Program Files\Ketrel и добавляет в меню "Пуск" ярлык "Ketrel". Удаляется
  программа через "Параметры" - "Приложения" (или "Программы и компоненты").
  Без установщика: распакуйте архив ketrel-windows-x86_64.zip целиком в любую
  папку и запускайте ketrel.exe из неё.

  Файлы tarvo.dli (параметры) и errors.txt (тексты ошибок) должны лежать рядом
  с ketrel.exe: программа читает их из папки, в которой её запустили (ярлык
  запускает её в папке установки). Остальные файлы и папки platforms и styles
  тоже нужны программе.

Адаптер
  Нужен K-line адаптер с эхом. USB-адаптеры обычно сделаны на микросхеме FTDI
  (FT232) или CH340: Windows 10 и 11 обычно ставят драйвер сами при первом
  подключении; если нет, возьмите драйвер на сайте производителя микросхемы
  (FTDI "VCP driver" или WCH "CH341SER").

Выбор COM-порта
  1. Подключите K-line адаптер. Номер его порта виден в Диспетчере устройств,
     раздел "Порты (COM и LPT)", например "USB Serial Port (COM3)".
  2. В программе нажмите первую кнопку панели (серая шестерёнка, "Настройки
     СОМ порта"), выберите порт в списке (или впишите, например COM12) и
     нажмите ОК. Скорость 10400 бод, 8 бит данных, 1 стоп-бит, без чётности и
     без управления потоком.
  3. Нажмите вторую кнопку (две соединённые вилки с зелёной точкой,
     "Установить связь с авто"). При каждом запуске программа начинает с COM1.
  Порт SIM - встроенный имитатор блока управления: с ним программу можно
  опробовать без автомобиля.

Если порт не открывается, программа показывает "Unable to open com port" с
кодом и описанием ошибки Windows: проверьте номер порта и что его не занимает
другая программа.

Командная строка (cmd или PowerShell, в папке программы)
  ketrel-cli.exe --port COM3 codes          коды ошибок
  ketrel-cli.exe --port SIM live --csv drive.csv --seconds 60
                                            запись параметров в CSV-файл
  ketrel-cli.exe --help                     все команды
  ketrel-dli.exe check tarvo.dli            проверка файла параметров
EOS
}

package() {
    local prefix name=ketrel-windows-x86_64 dir
    prefix=$(qt_prefix)
    dir=$build/$name
    rm -rf "$dir" "$build/$name.zip"
    mkdir -p "$dir/platforms" "$dir/styles"
    cp "$build/ketrel.exe" "$build/ketrel-cli.exe" "$build/ketrel-dli.exe" "$dir/"
    cp "$prefix/plugins/platforms/qwindows.dll" "$dir/platforms/"
    cp "$prefix"/plugins/styles/*.dll "$dir/styles/"
    cp "$root/data/tarvo.dli" "$root/data/errors.txt" "$dir/"
    readme | sed 's/$/\r/' >"$dir/README.txt"
    copy_dlls "$dir" "$dir"/*.exe "$dir"/platforms/*.dll "$dir"/styles/*.dll
    find "$dir" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
    (cd "$build" && zip -q -r -9 "$name.zip" "$name")
    echo "Package: $build/$name.zip ($(du -k "$build/$name.zip" | cut -f1) KB, $(du -sk "$dir" | cut -f1) KB unpacked)"
}

project_version() { sed -n 's/^project(Ketrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"; }
# Windows Installer versions have three parts; a two-part project version gets .0.
msi_version() { local v; v=$(project_version); case $v in *.*.*) echo "$v" ;; *) echo "$v.0" ;; esac; }

# The installer of the zip's folder. KETREL_MSI_VERSION overrides the version and KETREL_MSI_OUT
# the folder it goes to (the upgrade test makes a second, higher one).
msi() {
    local dir=$build/ketrel-windows-x86_64 version=${KETREL_MSI_VERSION:-$(msi_version)} out work
    out=${KETREL_MSI_OUT:-$build}/ketrel-${version}-x86_64.msi
    [ -n "${KETREL_MSI_OUT:-}" ] || rm -f "$build"/ketrel-*-x86_64.msi
    work=$(mktemp -d "$build/msi.XXXXXX")
    find "$dir" -type f | sort |
        wixl-heat --prefix "$dir/" --directory-ref INSTALLDIR --component-group KetrelFiles --var var.SourceDir \
            --win64 >"$work/files.wxs"
    # wixl takes the sources' paths relative to the folder it runs in.
    cp "$root/packaging/ketrel.wxs" "$root/packaging/icons/ketrel.ico" "$work/"
    (cd "$work" && wixl -a x64 -D Win64=yes -D Version="$version" -D SourceDir=../ketrel-windows-x86_64 \
        -D IconFile=ketrel.ico -o "$out" ketrel.wxs files.wxs)
    rm -rf "$work"
    echo "Installer: $out ($(du -k "$out" | cut -f1) KB)"
}

# The package with the test executables and the DLLs they need besides, for scripts/test-windows.sh.
stage_tests() {
    local dir=$build/wine-run
    rm -rf "$dir"
    cp -r "$build/ketrel-windows-x86_64" "$dir"
    cp "$build"/*_tests.exe "$build"/ketrel_win32_perf_line.exe "$build"/ketrel_win32_perf_window.exe "$dir/"
    copy_dlls "$dir" "$dir"/*_tests.exe "$dir"/ketrel_win32_perf_line.exe "$dir"/ketrel_win32_perf_window.exe
}

install_packages
case $mode in
    --packages) exit 0 ;;
    --msi) msi; exit 0 ;;
    --qt-path) p=$(qt_prefix); [ -f "$p/.complete" ] && echo "$p" || exit 1; exit 0 ;;
esac
build_qt
[ "$mode" = --qt-only ] && exit 0
build_program
package
msi
stage_tests

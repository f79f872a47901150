#!/usr/bin/env bash
#   scripts/test-windows.sh [NAME...]   all tests, or only the executables named (without .exe), or
#                                       "installer" for the MSI's test
#
# Runs the Windows build's tests under Wine, each executable in a WINEPREFIX of its own with a
# timeout: the unit tests of the layers, the Win32 serial port and the program's window on COM1,
# which is ketrel-ecu-sim's pseudo-terminal. Needs scripts/build-windows.sh first; builds the
# Linux simulator in build/ when it is missing. Leaves the window's screenshot in
# build-windows/ketrel-windows-com1.png and the figures of the line benchmark in the output.
# The installer is tested as a user meets it, in a new prefix: installed silently, its files,
# shortcut and "Programs and Features" entry checked, the installed ketrel-cli.exe and ketrel.exe
# (from the shortcut's folder, driven with xdotool) on COM1, uninstalled without a trace, and a
# higher version installed over it as an upgrade (build-windows/ketrel-installed-com1.png).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win=${KETREL_WIN_BUILD:-$root/build-windows}
stage=$win/wine-run
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -d "$stage" ] || { echo "test-windows: no $stage; run scripts/build-windows.sh first" >&2; exit 1; }

if [ ! -x build/sim/ketrel-ecu-sim ]; then
    [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKETREL_TESTS=ON
    cmake --build build --target ketrel-ecu-sim
fi
sim=$root/build/sim/ketrel-ecu-sim

run=$(mktemp -d /tmp/ketrel-wine.XXXXXX)
sim_pid=""
. scripts/xvfb.sh
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    for p in "$run"/prefix-*; do [ -d "$p" ] && WINEPREFIX=$p "$wineserver" -k 2>/dev/null || true; done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$run"
}
trap cleanup EXIT
start_xvfb_if_needed
unset QT_QPA_PLATFORM
# No debugger for a crash: the test fails at once instead of waiting for one until its time limit.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

# One prefix made here, copied for each test: COM1 is whatever $run/com1 links to (Wine's own
# port table, which its device manager would otherwise fill with /dev/ttyS0 at every start).
started=$SECONDS
WINEPREFIX=$run/template "$wine" wineboot -i >/dev/null 2>&1
WINEPREFIX=$run/template "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$run/com1" /f >/dev/null
WINEPREFIX=$run/template "$wineserver" -w
echo "== Wine prefix made in $((SECONDS - started)) s"

start_sim() {
    rm -f "$run/com1"
    "$sim" --trace --link "$run/com1" >"$run/trace.txt" &
    sim_pid=$!
    for _ in $(seq 50); do [ -L "$run/com1" ] && return; sleep 0.1; done
    echo "test-windows: ketrel-ecu-sim did not start" >&2
    return 1
}
stop_sim() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

status=0
passed=()
failed=()
only=" $* "
wanted() { [ "$only" = "  " ] || [[ $only == *" $1 "* ]]; }

# Qt Test executables are Windows GUI programs, without a console to print to: their log goes to a file.
qt_tests=" ketrel_platform_ui_tests ketrel_slider_tests ketrel_livedata_chart_tests ketrel_link_window_tests"
qt_tests+=" ketrel_livedata_window_tests ketrel_diagnostics_window_tests ketrel_service_window_tests"
qt_tests+=" ketrel_app_viewer_tests "

# run_test NAME TIMEOUT [ENV=VALUE...]
run_test() {
    local name=$1 limit=$2 prefix=$run/prefix-$1 rc=0 args=() t0=$SECONDS
    shift 2
    wanted "$name" || return 0
    cp -a "$run/template" "$prefix"
    [[ $qt_tests == *" $name "* ]] && args=(-o "Z:${run//\//\\}\\$name.log,txt")
    echo "== $name"
    (cd "$stage" && env WINEPREFIX="$prefix" "$@" timeout -k 10 "$limit" "$wine" "./$name.exe" "${args[@]}") || rc=$?
    [ -f "$run/$name.log" ] && tr -d '\r' <"$run/$name.log"
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
    rm -rf "$prefix"
    echo "-- $name: $((SECONDS - t0)) s"
    if [ $rc -eq 0 ]; then
        passed+=("$name")
    else
        [ $rc -eq 124 ] && echo "test-windows: $name timed out after $limit s"
        failed+=("$name")
        status=1
    fi
}

for t in ketrel_platform_tests ketrel_platform_timer_tests ketrel_platform_ui_tests \
    ketrel_platform_clock_tests ketrel_link_codec_tests ketrel_link_exchange_tests ketrel_link_procedure_tests \
    ketrel_link_check_tests \
    ketrel_link_gap_tests \
    ketrel_link_input_tests \
    ketrel_livedata_tests ketrel_livedata_chart_tests ketrel_diagnostics_tests ketrel_identification_tests \
    ketrel_service_tests ketrel_service_routine_tests ketrel_slider_tests sim_tests sim_service_tests \
    ketrel_cli_tests ketrel_cli_sim_tests; do
    run_test "$t" 300
done
# The installed tools in a console of their own: the text read back from the screen, Ctrl+C.
run_test ketrel_cli_console_tests 180
# The subsystems' window tests, on Wine's windows instead of X's.
# Russian regional settings where a test reads the decimal comma, as on Linux.
run_test ketrel_link_window_tests 600
run_test ketrel_livedata_window_tests 600 LC_ALL=ru_RU.UTF-8
run_test ketrel_diagnostics_window_tests 600
run_test ketrel_service_window_tests 600 LC_ALL=ru_RU.UTF-8
run_test ketrel_app_viewer_tests 300 LC_ALL=ru_RU.UTF-8

if wanted ketrel_win32_serial_tests; then
    start_sim
    run_test ketrel_win32_serial_tests 120
    stop_sim
fi

# The benchmark's rows for the performance table: the wake-up and TesterPresent on COM1.
if wanted ketrel_win32_perf_line; then
    start_sim
    run_test ketrel_win32_perf_line 120
    stop_sim
fi

# ---- The installer ----
win_path() { local p=$1; echo "Z:${p//\//\\}"; }
installed_files() { (cd "$1" && find . -type f | sort); }
uninstall_entries() {
    WINEPREFIX=$1 "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | awk '/^HKEY/ { key = $0 } /DisplayName.*REG_SZ[ \t]+Ketrel$/ { print key }'
}
# Wine's msiexec puts a per-machine shortcut in the user's Start menu; Windows in the common one.
shortcut_of() {
    find "$1/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" \
        "$1/drive_c/users" -path '*Start Menu/Programs/Ketrel.lnk' 2>/dev/null | head -1
}
test_installer() {
    local prefix=$run/prefix-installer msi version dir lnk key left t0=$SECONDS rc=0
    msi=$(ls "$win"/ketrel-*-x86_64.msi 2>/dev/null | grep -v -- '-upgrade-' | head -1)
    [ -n "$msi" ] || { echo "test-windows: no installer in $win"; return 1; }
    version=${msi##*/ketrel-}
    version=${version%-x86_64.msi}
    cp -a "$run/template" "$prefix"
    W() { WINEPREFIX=$prefix "$wine" "$@"; }
    dir="$prefix/drive_c/Program Files/Ketrel"

    W msiexec /i "$(win_path "$msi")" /qn || { echo "msiexec /i failed"; return 1; }
    W msiexec /i "$(win_path "$msi")" /qn >/dev/null 2>&1 || true
    diff <(installed_files "$win/ketrel-windows-x86_64") <(installed_files "$dir") ||
        { echo "the installed files are not the package's"; return 1; }
    echo "installed: $(installed_files "$dir" | wc -l) files in C:\\Program Files\\Ketrel"
    lnk=$(shortcut_of "$prefix")
    [ -n "$lnk" ] || { echo "no Start-menu shortcut"; return 1; }
    # The link holds the target in ANSI and Unicode strings, the working folder in Unicode.
    { strings "$lnk"; strings -el "$lnk"; } | grep -x 'C:\\Program Files\\Ketrel\\ketrel.exe' >/dev/null ||
        { echo "the shortcut does not start C:\\Program Files\\Ketrel\\ketrel.exe"; return 1; }
    { strings "$lnk"; strings -el "$lnk"; } | grep -x 'C:\\Program Files\\Ketrel\\' >/dev/null ||
        { echo "the shortcut's working folder is not the install folder"; return 1; }
    [ "$(uninstall_entries "$prefix" | wc -l)" -eq 1 ] || { echo "not one uninstall entry"; return 1; }
    key=$(uninstall_entries "$prefix")
    W reg query "$key" /v DisplayVersion | tr -d '\r' | grep "REG_SZ[[:space:]]*$version\$" >/dev/null ||
        { echo "the uninstall entry does not carry the version $version"; return 1; }

    # The installed tools on COM1, started from C:\ as from a console.
    start_sim
    (cd "$prefix/drive_c" && WINEPREFIX=$prefix timeout -k 10 60 "$wine" 'C:\Program Files\Ketrel\ketrel-cli.exe' \
        --port COM1 codes >"$run/codes.txt" 2>"$run/codes-err.txt") || rc=$?
    stop_sim
    tr -d '\r' <"$run/codes.txt"
    tr -d '\r' <"$run/codes-err.txt"
    [ $rc -eq 0 ] && [ "$(grep -c '^P[0-9]' "$run/codes.txt")" -eq 6 ] ||
        { echo "ketrel-cli.exe --port COM1 codes: exit $rc, not six codes"; return 1; }

    # The window from the shortcut's folder on COM1 (its port at start): connect, read the codes,
    # disconnect, checked on the simulator's trace and the port lamp.
    start_sim
    local program window="" shot=$win/ketrel-installed-com1.png
    (cd "$dir" && WINEPREFIX=$prefix exec "$wine" ./ketrel.exe) >/dev/null 2>&1 &
    program=$!
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --name '^Ketrel' 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "the installed ketrel.exe showed no window"
        stop_sim
        return 1
    fi
    sleep 1
    xdotool mousemove --window "$window" 66 14 click 1
    sleep 4
    xdotool mousemove --window "$window" 86 73 click 1
    sleep 3
    import -window "$window" "$shot"
    local lit
    lit=$(convert "$shot" -crop 1x1+791+14 -format '%[fx:p.g > 0.7 && p.r < 0.5 ? 1 : 0]' info:)
    xdotool mousemove --window "$window" 108 14 click 1
    sleep 2
    kill "$program" 2>/dev/null || true
    { wait "$program"; } 2>/dev/null || true
    stop_sim
    echo "screenshot: $shot"
    [ "$lit" = 1 ] || { echo "the port lamp was not lit"; return 1; }
    for frame in '81 11 F1 81' '84 11 F1 19' '81 11 F1 82'; do
        grep -q "tester $frame" "$run/trace.txt" || { echo "the installed ketrel.exe sent no $frame"; return 1; }
    done

    W msiexec /x "$(win_path "$msi")" /qn || { echo "msiexec /x failed"; return 1; }
    left=$( { [ -e "$dir" ] && echo "$dir"; shortcut_of "$prefix"; uninstall_entries "$prefix";
        W reg query 'HKLM\Software\Ketrel' >/dev/null 2>&1 && echo 'HKLM\Software\Ketrel'; } || true)
    [ -z "$left" ] || { echo "the uninstall left: $left"; return 1; }
    echo "uninstalled: no folder, shortcut or key left"

    # A higher version over the first: one entry, the new version's.
    local upgrade=$run/upgrade
    mkdir -p "$upgrade"
    KETREL_WIN_BUILD=$win KETREL_MSI_VERSION=${version%.*}.$((${version##*.} + 1)) KETREL_MSI_OUT=$upgrade \
        scripts/build-windows.sh --msi >/dev/null
    W msiexec /i "$(win_path "$msi")" /qn
    W msiexec /i "$(win_path "$(ls "$upgrade"/*.msi)")" /qn
    [ "$(uninstall_entries "$prefix" | wc -l)" -eq 1 ] || { echo "the upgrade left two entries"; return 1; }
    W reg query "$(uninstall_entries "$prefix")" /v DisplayVersion | tr -d '\r' |
        grep "REG_SZ[[:space:]]*${version%.*}.$((${version##*.} + 1))\$" >/dev/null ||
        { echo "the entry is not the new version's"; return 1; }
    [ -f "$dir/ketrel.exe" ] || { echo "the upgrade removed the program"; return 1; }
    echo "upgraded: one entry, version ${version%.*}.$((${version##*.} + 1))"
    W msiexec /x "$(win_path "$(ls "$upgrade"/*.msi)")" /qn
    [ ! -e "$dir" ] || { echo "the upgraded version's uninstall left the folder"; return 1; }
    WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
    echo "-- installer: $((SECONDS - t0)) s"
}
if wanted installer; then
    echo "== installer"
    if test_installer; then passed+=(installer); else failed+=(installer); status=1; fi
fi

wanted ketrel_win32_window_tests || { echo "== Windows tests: ${#passed[@]} passed${failed:+, failed: ${failed[*]}}"; exit $status; }
# The window: connected and streaming, it waits for the screenshot.
start_sim
shot=$win/ketrel-windows-com1.png
rm -f "$shot" "$run/ready" "$run/done"
(
    for _ in $(seq 120); do [ -e "$run/ready" ] && break; sleep 0.5; done
    if [ -e "$run/ready" ]; then
        import -window root "$shot" && echo "screenshot: $shot"
    fi
    touch "$run/done"
) &
shooter=$!
run_test ketrel_win32_window_tests 180 KETREL_SIM_TRACE="Z:${run//\//\\}\\trace.txt" \
    KETREL_SHOT_READY="Z:${run//\//\\}\\ready" KETREL_SHOT_DONE="Z:${run//\//\\}\\done"
wait "$shooter" || true
stop_sim

echo "== Windows tests: ${#passed[@]} passed${failed:+, failed: ${failed[*]}}"
exit $status

#!/usr/bin/env bash
#   scripts/test-windows.sh [NAME...]   all tests, or only the executables named (without .exe)
#
# Runs the Windows build's tests under Wine, each executable in a WINEPREFIX of its own with a
# timeout: the unit tests of the layers, the Win32 serial port and the program's window on COM1,
# which is ketrel-ecu-sim's pseudo-terminal. Needs scripts/build-windows.sh first; builds the
# Linux simulator in build/ when it is missing. Leaves the window's screenshot in
# build-windows/ketrel-windows-com1.png and the figures of the line benchmark in the output.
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
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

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
qt_tests+=" ketrel_livedata_window_tests ketrel_diagnostics_window_tests ketrel_service_window_tests "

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
    ketrel_link_input_tests \
    ketrel_livedata_tests ketrel_livedata_chart_tests ketrel_diagnostics_tests ketrel_identification_tests \
    ketrel_service_tests ketrel_service_routine_tests ketrel_slider_tests sim_tests sim_service_tests; do
    run_test "$t" 300
done
# The subsystems' window tests, on Wine's windows instead of X's.
# Russian regional settings where a test reads the decimal comma, as on Linux.
run_test ketrel_link_window_tests 600
run_test ketrel_livedata_window_tests 600 LC_ALL=ru_RU.UTF-8
run_test ketrel_diagnostics_window_tests 600
run_test ketrel_service_window_tests 600 LC_ALL=ru_RU.UTF-8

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

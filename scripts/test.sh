#!/usr/bin/env bash
# Set up, check the sources' format, build and run every test: a normal build and one with
# AddressSanitizer and UndefinedBehaviorSanitizer; the threaded layers also with ThreadSanitizer; a
# soak and fuzzing.
# Window tests need a real X server: Xvfb is started when there is none.
#   scripts/test.sh           everything; what CI runs
#   scripts/test.sh --quick   the normal build and its tests only
# KETREL_JOBS sets the parallel jobs of builds and tests (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case ${1:-} in
    --quick) quick=1 ;;
    "") ;;
    *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
scripts/setup-deps.sh

echo "== format (.clang-format)"
format_status=0
scripts/check-format.sh || format_status=1

jobs=${KETREL_JOBS:-$(nproc)}
. scripts/normal-build.sh
configure_normal_build
cmake --build build -j "$jobs"

# Only after the builds: test discovery at build time runs the window tests' executables, which
# without a display take no X server (whose Qt threads ThreadSanitizer would report).
. scripts/xvfb.sh
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
test_environment() {
    start_xvfb_if_needed
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp"
}

if [ "$quick" -eq 1 ]; then
    test_environment
    echo "== tests (release build)"
    ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs"
    exit $format_status
fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKETREL_TESTS=ON -DKETREL_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# ThreadSanitizer: only the test folders of the serial port, the request worker, link management,
# the simulator and ketrel-cli are built and run.
tsan_dirs=(posix platform link sim e2e cli)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKETREL_TESTS=ON -DKETREL_SANITIZE=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j "$jobs" --target $(printf 'tests/%s/all ' "${tsan_dirs[@]}")

test_environment
status=$format_status
echo "== tests (release build)"
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" || status=1
echo "== soak (2 minutes on a faulty line, release build)"
build/tests/soak/ketrel-soak --seconds 120 || status=1
echo "== tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
ctest --test-dir build-asan --output-on-failure --timeout 600 -j "$jobs" || status=1
echo "== tests (ThreadSanitizer: serial port, request worker, link management, simulator, ketrel-cli)"
# Qt is not built with ThreadSanitizer: only instrumented code is checked, Qt's locks still count
# (tests/tsan.supp). Reports go to files, so that those of ketrel-ecu-sim's own process count too.
# Without a session bus, the D-Bus library forks dbus-launch from a Qt thread of a window test;
# ThreadSanitizer would end the test when a thread starts after that fork, which is harmless here.
rm -f build-tsan/tsan-report.*
for dir in "${tsan_dirs[@]}"; do
    TSAN_OPTIONS="ignore_noninstrumented_modules=1 suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 die_after_fork=0 log_path=$PWD/build-tsan/tsan-report" \
        ctest --test-dir "build-tsan/tests/$dir" --output-on-failure --timeout 600 -j "$jobs" || status=1
done
if compgen -G "build-tsan/tsan-report.*" >/dev/null; then
    cat build-tsan/tsan-report.*
    status=1
fi
echo "== fuzzing (all harnesses at once, 30 s each)"
scripts/fuzz.sh 30 || status=1
exit $status

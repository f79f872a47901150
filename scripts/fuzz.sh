#!/usr/bin/env bash
# Builds the fuzzing harnesses (tests/fuzz, clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every harness at once for the given number of seconds.
#   scripts/fuzz.sh               30 s each
#   scripts/fuzz.sh 3600          an hour each
#   scripts/fuzz.sh 60 fuzz_frame_reader fuzz_trouble_codes
# KETREL_FUZZ_FORK=N runs N fuzzing processes per harness. New inputs collect in the build
# directory; the seeds in tests/fuzz/corpus are only read. Fails on any crash, leak, hang or
# broken property, keeping the input under <build>/artifacts/<harness>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
[ $# -gt 0 ] && shift
build=${KETREL_FUZZ_BUILD:-build-fuzz}
fork=${KETREL_FUZZ_FORK:-0}
harnesses=(fuzz_parameter_file fuzz_frame_reader fuzz_trouble_codes fuzz_identification fuzz_record_decoder)
[ $# -gt 0 ] && harnesses=("$@")

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
    echo "fuzz: clang++ not found (scripts/setup-deps.sh installs it)" >&2
    exit 1
fi
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -- "${harnesses[@]}"

# The sanitizers' defaults, whatever the calling test run set for its own executables.
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

mkdir -p "$build/logs"
declare -A pids
for h in "${harnesses[@]}"; do
    mkdir -p "$build/corpus/$h" "$build/artifacts/$h"
    args=("$build/corpus/$h" "tests/fuzz/corpus/$h"
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="$build/artifacts/$h/" -print_final_stats=1)
    [ "$fork" -gt 0 ] && args+=(-fork="$fork")
    "$build/$h" "${args[@]}" >"$build/logs/$h.log" 2>&1 &
    pids[$h]=$!
done

status=0
printf '%-22s %-6s %14s %10s %8s %8s\n' harness result executions exec/s cov features
for h in "${harnesses[@]}"; do
    rc=0
    wait "${pids[$h]}" || rc=$?
    log="$build/logs/$h.log"
    # The last progress line holds the totals; in fork mode the final stats count only the parent.
    progress=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    if [ "$fork" -gt 0 ]; then
        runs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$progress")
        elapsed=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$progress")
        [ -n "$runs" ] && [ -n "$elapsed" ] && [ "$elapsed" -gt 0 ] && rate=$((runs / elapsed)) || rate=""
    else
        runs=$(sed -nE 's/^stat::number_of_executed_units:[[:space:]]+([0-9]+)/\1/p' "$log" | tail -n 1)
        rate=$(sed -nE 's/^stat::average_exec_per_sec:[[:space:]]+([0-9]+)/\1/p' "$log" | tail -n 1)
    fi
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$progress")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$progress")
    result=ok
    if [ "$rc" -ne 0 ]; then
        result=FAIL
        status=1
    fi
    printf '%-22s %-6s %14s %10s %8s %8s\n' "$h" "$result" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}"
done

if [ "$status" -ne 0 ]; then
    for h in "${harnesses[@]}"; do
        if grep -qE 'ERROR: |property failed|runtime error|Test unit written' "$build/logs/$h.log"; then
            echo "== $h ($build/logs/$h.log)"
            grep -E 'ERROR: |SUMMARY|property failed|runtime error|Test unit written' "$build/logs/$h.log" | head -n 20
        fi
    done
fi
exit $status

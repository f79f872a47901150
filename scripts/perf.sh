#!/usr/bin/env bash
# Prints the performance table for this machine as Markdown: exchanges and the wake-up against the
# line-time model, stream ticks, the program's CPU and memory, ketrel-cli's CPU and rows while it
# records, start-up, the parameter file and the trouble-code listing.
#   scripts/perf.sh [SECONDS]   SECONDS: each CPU measurement's span (default 30)
# KETREL_PERF_BUILD names the build directory (default build). Window runs need an X server: Xvfb
# is started when DISPLAY is unset.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
span=${1:-30}
build=${KETREL_PERF_BUILD:-build}
starts=5

scripts/setup-deps.sh >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKETREL_TESTS=ON >&2
cmake --build "$build" --target ketrel ketrel-cli ketrel-ecu-sim ketrel_perf_window ketrel_perf_line \
    ketrel_bench_diagnostics >&2

. scripts/xvfb.sh
program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
start_xvfb_if_needed

now_ns() { date +%s%N; }
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
# utime + stime of a process in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# The installed program itself, as a user starts it in its folder: from exec to its main window
# viewable, then its memory and its CPU while it waits unconnected.
start_ms=()
for run in $(seq 0 "$starts"); do
    t0=$(now_ns)
    (cd "$root/data" && exec "$root/$build/app/ketrel") >/dev/null 2>&1 &
    program_pid=$!
    until xdotool search --onlyvisible --pid "$program_pid" >/dev/null 2>&1; do
        kill -0 "$program_pid" 2>/dev/null || { echo "ketrel ended before its window showed" >&2; exit 1; }
    done
    t1=$(now_ns)
    # The first start fills the file cache; it is not counted.
    [ "$run" -gt 0 ] && start_ms+=("$(( (t1 - t0) / 1000 ))")
    if [ "$run" -eq "$starts" ]; then
        sleep 2
        rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$program_pid/status")
        ticks0=$(cpu_ticks "$program_pid")
        w0=$(now_ns)
        sleep "$span"
        ticks1=$(cpu_ticks "$program_pid")
        w1=$(now_ns)
        idle_percent=$(awk -v t="$((ticks1 - ticks0))" -v hz="$(getconf CLK_TCK)" -v w="$((w1 - w0))" \
            'BEGIN { printf "%.2f", 100 * t / hz / (w / 1e9) }')
    fi
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
done
start_row=$(printf '%s\n' "${start_ms[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { printf "median %.0f ms, worst %.0f ms of %d starts", v[int((NR + 1) / 2)] / 1000, v[NR] / 1000, NR }')

# ketrel-cli recording both records into a CSV file, on ketrel-ecu-sim's pseudo-terminal with the
# simulator ahead in the scheduler as for the window: its CPU over SECONDS from 5 s after the start
# (the connect is done by then), and the rows it wrote in that span against the stream's ticks.
cli_rows() {
    local work sim_pid dev cli_pid t0 t1 w0 w1 r0 r1 lost
    work=$(mktemp -d)
    nice -n -10 "$build/sim/ketrel-ecu-sim" >"$work/sim" &
    sim_pid=$!
    until [ -s "$work/sim" ]; do sleep 0.05; done
    dev=$(head -1 "$work/sim")
    "$build/cli/ketrel-cli" --port "$dev" --protocol obd-full --folder data live --records both \
        --csv "$work/drive.csv" --seconds $((span + 10)) 2>"$work/err" &
    cli_pid=$!
    sleep 5
    t0=$(cpu_ticks "$cli_pid"); w0=$(now_ns); r0=$(wc -l <"$work/drive.csv")
    sleep "$span"
    t1=$(cpu_ticks "$cli_pid"); w1=$(now_ns); r1=$(wc -l <"$work/drive.csv")
    wait "$cli_pid" || true
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
    lost=$(grep -c 'link lost' "$work/err" || true)
    awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v w="$((w1 - w0))" -v rows="$((r1 - r0))" -v lost="$lost" \
        'BEGIN { s = w / 1e9;
                 printf "| CPU of ketrel-cli recording both records into a CSV file | %.2f %% of a core |\n", 100 * t / hz / s;
                 printf "| ketrel-cli rows written a second (both records: a tick every 400 ms) | %.2f (%d in %.1f s; 2.50 ticks a second); links lost %d |\n", rows / s, rows, s, lost }'
    rm -rf "$work"
}

line_rows=$("$build/bench/ketrel_perf_line")
window_rows=$(cd data && "$root/$build/bench/ketrel_perf_window" stream "$span" 2>/dev/null)
cli_rows=$(cli_rows)
load_row=$("$build/bench/ketrel_perf_window" load 2>/dev/null)
codes_row=$("$build/bench/ketrel_bench_diagnostics" |
    awk -F': ' '/^listing/ { split($1, a, ", "); printf "| Listing 255 trouble codes against a %s | %s |\n", a[2], $2 }')

echo "Machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo);" \
    "load average ${load_at_start} at the start; $(date -u '+%Y-%m-%d')."
echo "CPU spans of ${span} s; a share of one core."
echo
echo "| Figure | Measured |"
echo "| --- | --- |"
echo "$line_rows"
echo "$window_rows"
echo "$cli_rows"
echo "| CPU of the program itself (app/ketrel), unconnected | ${idle_percent} % of a core |"
echo "| Start to the main window shown (app/ketrel in data/) | ${start_row} |"
echo "| Resident memory of the program, unconnected | $(awk -v k="$rss_kib" 'BEGIN { printf "%.1f MiB", k / 1024 }') |"
echo "$load_row"
echo "$codes_row"

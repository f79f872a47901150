#!/usr/bin/env bash
# The window's phases under Wine, for the performance table: the Windows build's window on COM1,
# COM1 being ketrel-ecu-sim's pseudo-terminal, in a fresh WINEPREFIX.
#   scripts/perf-wine.sh phases [SECONDS] [LABEL]   rows "| phase | LABEL | CPU | context switches a
#                                                   second | WaitCommEvent and status calls a second |"
#   scripts/perf-wine.sh soak [SECONDS] [LABEL]     resident memory while streaming both records
#                                                   (600 s by default)
# The process cannot count itself under Wine: bench/ProcessLog (preloaded) writes its context
# switches (getrusage: all threads, ended ones included, less the logger's own one a second), CPU
# and resident memory once a second, cut by the phases the benchmark prints. The calls on the port
# are counted in a second run with WINEDEBUG=+comm, whose tracing would burden the first.
# KETREL_WIN_BUILD names the Windows build (default build-windows, from scripts/build-windows.sh),
# KETREL_PERF_BUILD the Linux build that gives ketrel-ecu-sim and the logger (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-phases}
span=${2:-$([ "$mode" = soak ] && echo 600 || echo 30)}
label=${3:-this build}
win=${KETREL_WIN_BUILD:-$root/build-windows}
stage=$win/wine-run
build=${KETREL_PERF_BUILD:-build}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -f "$stage/ketrel_win32_perf_window.exe" ] || {
    echo "perf-wine: no $stage/ketrel_win32_perf_window.exe; run scripts/build-windows.sh first" >&2
    exit 1
}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKETREL_TESTS=ON >&2
cmake --build "$build" --target ketrel-ecu-sim ketrel_process_log >&2
sim=$root/$build/sim/ketrel-ecu-sim
preload=$root/$build/bench/libketrel_process_log.so

run=$(mktemp -d /tmp/ketrel-perf-wine.XXXXXX)
sim_pid=""
. scripts/xvfb.sh
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    WINEPREFIX=$run/prefix "$wineserver" -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$run"
}
trap cleanup EXIT
start_xvfb_if_needed
unset QT_QPA_PLATFORM
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEPREFIX=$run/prefix
WINEDEBUG=-all "$wine" wineboot -i >/dev/null 2>&1
WINEDEBUG=-all "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$run/com1" /f >/dev/null 2>&1
"$wineserver" -w

# Ahead of the program in the scheduler, as a real adapter and ECU are never held up by it.
nice -n -10 "$sim" --link "$run/com1" >/dev/null &
sim_pid=$!
for _ in $(seq 50); do [ -L "$run/com1" ] && break; sleep 0.1; done

# run_bench MARKS [ENV=VALUE...]: the benchmark's lines, each with the wall time it arrived.
run_bench() {
    local marks=$1
    shift
    (cd "$stage" && env "$@" "$wine" ./ketrel_win32_perf_window.exe "$mode" "$span") |
        while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "${line%$'\r'}"; done >"$marks"
    "$wineserver" -w
    grep -v ' phase ' "$marks" | cut -d' ' -f2- >&2 || true
}

mkdir "$run/log"
run_bench "$run/marks" WINEDEBUG=-all KETREL_PROCESS_LOG="$run/log" LD_PRELOAD="$preload"
# The benchmark's own process by its name (Wine's process names are cut to 15 characters).
target=$(grep -l ' ketrel_win32_pe' "$run"/log/* | head -1 || true)
[ -n "$target" ] || { echo "perf-wine: the benchmark's process left no log" >&2; exit 1; }
# Kept for a look afterwards; the debug trace only as the calls counted from it.
kept=$win/perf-wine-$mode
rm -rf "$kept"
mkdir -p "$kept"
cp "$run/marks" "$target" "$kept/"

if [ "$mode" = soak ]; then
    awk -v label="$label" -v span="$span" '
        FNR == NR { if ($3 == "phase") t[$4 " " $5] = $1; next }
        $1 >= t["soak begin"] && $1 <= t["soak end"] {
            if (first == "" && $1 >= t["soak begin"] + 60) first = $4
            last = $4; if ($4 > high) high = $4
        }
        END { printf "| Resident memory while streaming both records, %d s (Windows build under Wine) | %s | %.1f MiB after 1 min, %.1f MiB at the end (%+.1f %%), highest %.1f MiB |\n",
                     span, label, first / 1024, last / 1024, 100 * (last - first) / first, high / 1024 }' \
        "$run/marks" "$target"
    exit 0
fi

# Calls on the port: Wine traces each I/O control of its serial driver on the comm channel.
run_bench "$run/marks-comm" WINEDEBUG=+timestamp,+comm 2>"$run/comm.txt"
grep -o '^[0-9.]*:[0-9a-f]*:trace:comm:io_control [^ ]* IOCTL_SERIAL_[A-Z_]*' "$run/comm.txt" |
    awk '{ split($1, s, ":"); print s[1], $3 }' >"$kept/calls"
rm "$run/comm.txt"
cp "$run/marks-comm" "$kept/"

awk -v label="$label" '
    FILENAME == ARGV[1] { if ($3 == "phase") { t[$4 " " $5] = $1; if ($5 == "begin") order[++n] = $4 } ; next }
    FILENAME == ARGV[2] { if ($3 == "phase") tick[$4 " " $5] = $2 / 1000; next }
    FILENAME == ARGV[3] {
        for (i = 1; i <= n; i++) if ($1 + 0 >= tick[order[i] " begin"] && $1 + 0 <= tick[order[i] " end"]) {
            p = order[i]
            if ($2 == "IOCTL_SERIAL_WAIT_ON_MASK") wait[p]++
            else if ($2 == "IOCTL_SERIAL_GET_COMMSTATUS") status[p]++
        }
        next
    }
    FILENAME == ARGV[4] {
        who = "program"
        for (i = 1; i <= n; i++) {
            p = order[i]
            k = who SUBSEP p
            if ($1 >= t[p " begin"] && !(k in t0)) { t0[k] = $1; c0[k] = $2; u0[k] = $3 }
            if ($1 <= t[p " end"]) { t1[who, p] = $1; c1[who, p] = $2; u1[who, p] = $3 }
        }
        next
    }
    END {
        title["bare-loop"] = "The event loop alone, woken every 20 ms"
        title["stream-both"] = "Streaming both records"
        title["stream-one"] = "Streaming one record"
        title["graphs"] = "Graphs page, three graphs"
        title["connected"] = "Connected, stream off"
        for (i = 1; i <= n; i++) {
            p = order[i]; d = t1["program", p] - t0["program", p]
            cpu[p] = d > 0 ? 100 * (u1["program", p] - u0["program", p]) / d : 0
            cs[p] = d > 0 ? (c1["program", p] - c0["program", p]) / d - 1 : 0
            span[p] = tick[p " end"] - tick[p " begin"]
        }
        for (i = 2; i <= n; i++) {
            p = order[i]
            # In parentheses: a ">" among print arguments would be a redirection.
            cpuRatio = (cpu["bare-loop"] > 0) ? cpu[p] / cpu["bare-loop"] : 0
            csRatio = (cs["bare-loop"] > 0) ? cs[p] / cs["bare-loop"] : 0
            waits = (span[p] > 0) ? wait[p] / span[p] : 0
            looks = (span[p] > 0) ? status[p] / span[p] : 0
            printf "| %s (Windows build under Wine) | %s | %.2f %% (%.1f×) | %.1f (%.1f×) | WaitCommEvent %.1f, status %.1f |\n",
                   title[p], label, cpu[p], cpuRatio, cs[p], csRatio, waits, looks
        }
        p = order[1]
        printf "| %s (Windows build under Wine) | %s | %.2f %% (1.0×) | %.1f (1.0×) | — |\n",
               title[p], label, cpu[p], cs[p]
    }' "$kept/marks" "$kept/marks-comm" "$kept/calls" "$target" | tee "$kept/rows"

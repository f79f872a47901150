#!/usr/bin/env bash
# The line of one ordinary session, as ketrel-ecu-sim sees it: ketrel-cli connects, reads the codes
# and disconnects, then connects again, streams both records for 5 s and disconnects. Each frame is
# printed with the milliseconds since the frame before it, so that two builds can be compared.
#   scripts/line-trace.sh [BUILD]           trace with BUILD (default build/) into stdout
#   scripts/line-trace.sh --compare A B     two traces side by side; status 1 when a frame differs
#                                           or a gap moved by more than KETREL_TRACE_SLACK ms (10)
# The stream's ticks and the CLI's start come from timers and processes on a machine that may be
# busy: gaps after them move by some milliseconds from run to run, those inside an exchange do not.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--compare" ]; then
    [ $# -eq 3 ] || { echo "usage: scripts/line-trace.sh --compare A B" >&2; exit 2; }
    # The unit's record answers carry moving engine values: only their service byte is compared.
    paste -d'|' "$2" "$3" | awk -F'|' -v slack="${KETREL_TRACE_SLACK:-10}" '
        function bytes(line,   f, n, i, out) { n = split(line, f, " "); out = f[3]; for (i = 4; i <= n; i++) out = out " " f[i]; return out }
        function key(line,   f) { split(line, f, " "); return f[2] " " (f[2] == "ecu" ? f[6] : bytes(line)) }
        {
            split($1, a, " "); split($2, b, " ")
            ka = key($1); kb = key($2); gap = a[1] - b[1]; if (gap < 0) gap = -gap
            mark = (ka != kb) ? "FRAME" : (gap > slack ? "GAP" : "")
            if (mark != "") bad++
            if (gap > worst && ka == kb) worst = gap
            printf "%9s %9s  %-6s %-30.30s %s\n", a[1], b[1], a[2], bytes($1), mark
        }
        END { printf "frames %d, differing %d, largest gap difference %.3f ms\n", NR, bad, worst; exit bad > 0 }'
    exit $?
fi

build=${1:-build}
work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
"$build/sim/ketrel-ecu-sim" --trace --link "$work/ecu" >"$work/trace" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$work/ecu" ] && break; sleep 0.1; done
(cd data && "../$build/cli/ketrel-cli" --port "$work/ecu" codes >/dev/null &&
    "../$build/cli/ketrel-cli" --port "$work/ecu" live --records both --seconds 5 --csv "$work/live.csv")
sleep 0.3
kill "$sim"; wait "$sim" 2>/dev/null || true
awk '$2 == "tester" || $2 == "ecu" {
        t = $1 * 1000; printf "%9.3f", (n++ ? t - prev : 0); prev = t
        $1 = ""; print
    }' "$work/trace"

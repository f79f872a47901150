#!/usr/bin/env bash
# CI's Windows part, after the Linux one: the cross build, the package and the tests under Wine.
# The Qt cross-build lives in a cache outside the clone (KETREL_QT_CACHE, /var/cache/ketrel), which
# CI binds into its fresh root. With the cache present the part takes minutes; without it Qt is
# built first, which only fits in CI's 90 minutes with KETREL_QT_MIN_CORES cores or more (6 by
# default). Otherwise the part is skipped, said plainly, and CI's status is the Linux one.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc)
min_cores=${KETREL_QT_MIN_CORES:-6}
started=$SECONDS

scripts/build-windows.sh --packages
if qt=$(scripts/build-windows.sh --qt-path); then
    echo "== Windows part: Qt for Windows cached in $qt"
elif [ "$cores" -ge "$min_cores" ]; then
    echo "== Windows part: Qt for Windows not cached; building it once with $cores cores"
else
    echo "== Windows part SKIPPED: Qt for Windows is not cached in ${KETREL_QT_CACHE:-/var/cache/ketrel}, and" \
        "building it takes about 30 minutes on 2 cores, more than CI has left after the Linux part on" \
        "this machine's $cores cores (it is built only with $min_cores or more). Run" \
        "scripts/build-windows.sh --qt-only once to fill the cache."
    exit 0
fi
scripts/build-windows.sh
scripts/test-windows.sh
echo "== Windows part: $((SECONDS - started)) s"

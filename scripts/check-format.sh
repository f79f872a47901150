#!/usr/bin/env bash
# Checks that every C++ source follows .clang-format; with --fix, formats them in place.
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
    echo "check-format: clang-format not found (scripts/setup-deps.sh installs it)" >&2
    exit 1
fi
mapfile -t files < <(find app bench cli diagnostics link livedata packaging platform service sim tests tools \
    -path tests/fuzz/corpus -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
if [ "${1:-}" = --fix ]; then
    "$format" -i "${files[@]}"
    exit 0
fi
if ! "$format" --dry-run --Werror "${files[@]}"; then
    echo "check-format: the files above differ from .clang-format; scripts/check-format.sh --fix formats them" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"

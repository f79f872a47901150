#!/usr/bin/env bash
# Set up, build and start Ketrel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKETREL_TESTS=OFF
cmake --build build --target ketrel ketrel-cli
# The parameter and trouble-code files are looked for in the working directory.
cd data
exec ../build/app/ketrel "$@"

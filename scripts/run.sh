#!/usr/bin/env bash
# Set up, build and start Ketrel. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# The test command's build: after it, nothing here needs building again.
. scripts/normal-build.sh
configure_normal_build
cmake --build build --target ketrel ketrel-cli
# The parameter and trouble-code files are looked for in the working directory.
cd data
exec ../build/app/ketrel "$@"

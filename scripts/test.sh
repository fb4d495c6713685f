#!/usr/bin/env bash
# Sets up, builds and runs every test: once optimised, once under the
# address and undefined-behaviour sanitizers; then runs the fuzz targets
# briefly on their seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/test -j "$jobs" --output-on-failure --no-tests=error

scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON -DKEZ_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j "$jobs" --output-on-failure --no-tests=error

scripts/fuzz.sh 12

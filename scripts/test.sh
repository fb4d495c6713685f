#!/usr/bin/env bash
# Sets up, builds and runs every test: once optimised, once under the
# address and undefined-behaviour sanitizers; the threaded test programs
# once more under the thread sanitizer; then runs the fuzz targets briefly
# on their seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/test -j "$jobs" --output-on-failure --no-tests=error

scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON -DKEZ_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j "$jobs" --output-on-failure --no-tests=error

# The thread sanitizer tree builds only the threaded test programs (and what
# they link) and runs only their tests, selected by their program's label.
tsan_programs=(kezvs_tests)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEZ_TSAN=ON -DKEZ_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tsan_programs[@]}"
for program in "${tsan_programs[@]}"; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -L "^${program}\$" -j "$jobs" --output-on-failure --no-tests=error
done

scripts/fuzz.sh 12

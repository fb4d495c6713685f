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

# The vector kernels' comparisons with their plain twins once more at each
# level below AVX2 (Kez/VectorPaths.h), in both trees, so that the branches
# a processor without AVX2, SSE4.1 or SSSE3 takes run here too, and under
# the address checker. VectorPaths.* checks that the level asked for is the
# one in force.
vector_tests='^(VectorPaths\.|AreaBlockKernels\.BlocksAreTheTruncatedMeanOnBothPaths|DetectSize3?\.EdgeSearchPaths'
vector_tests+='|EdgeFunc\.VectorAndPlainPathsWriteTheSameBytes|RotateEngine\.VectorPathMatchesThePlainLoop'
vector_tests+='|ColorToGray\.EveryColourOnBothPaths|ResolutionConvertNormal\.AreaAveragingMatchesTheTablesBlockByBlock)'
for level in sse2 ssse3 sse4.1; do
  KEZ_VECTOR_LEVEL=$level ctest --test-dir build/test -j "$jobs" -R "$vector_tests" --output-on-failure --no-tests=error
done

scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON -DKEZ_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/sanitize -j "$jobs" --output-on-failure --no-tests=error
for level in sse2 ssse3 sse4.1; do
  KEZ_VECTOR_LEVEL=$level ctest --test-dir build/sanitize -j "$jobs" -R "$vector_tests" --output-on-failure --no-tests=error
done
unset ASAN_OPTIONS UBSAN_OPTIONS

# The thread sanitizer tree builds only the threaded test programs (and what
# they link) and runs only their tests, selected by their program's label:
# the virtual scanner's batches, the recognition layer's sessions on two
# threads, the platform layer's run loops and notifications, netlocator's
# worker threads, and the image library's per-thread last error.
tsan_programs=(kezvs_tests velprav2_tests platform_tests netlocator_tests kez_tests)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEZ_TSAN=ON -DKEZ_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tsan_programs[@]}"
for program in "${tsan_programs[@]}"; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -L "^${program}\$" -j "$jobs" --output-on-failure --no-tests=error
done

scripts/fuzz.sh 12

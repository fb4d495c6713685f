#!/usr/bin/env bash
# Sets up, builds and runs every test: once optimised, once under the
# address and undefined-behaviour sanitizers; the vector kernels' comparisons
# at every vector level in both trees; the threaded test programs once more
# under the thread sanitizer; then runs the fuzz targets briefly on their
# seeds. Each phase's time is printed as it ends, and all of them again at
# the end ("phase times").
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

phase_names=()
phase_seconds=()
phase_start=$SECONDS
# phase NAME: ends the phase running since the last call, under NAME.
phase() {
  local took=$((SECONDS - phase_start))
  phase_names+=("$1")
  phase_seconds+=("$took")
  printf 'phase: %-28s %4d:%02d\n' "$1" $((took / 60)) $((took % 60))
  phase_start=$SECONDS
}
report() {
  local status=$?
  ((${#phase_names[@]})) || exit "$status"
  echo "phase times (${jobs} cores):"
  local i
  for i in "${!phase_names[@]}"; do
    printf '  %-28s %4d:%02d\n' "${phase_names[$i]}" $((phase_seconds[i] / 60)) $((phase_seconds[i] % 60))
  done
  printf '  %-28s %4d:%02d\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
  [ -z "${run_tmp:-}" ] || rm -rf "$run_tmp"
  exit "$status"
}
trap report EXIT

scripts/setup.sh
# Each top-level folder includes only the folders below it.
python3 scripts/check-layers.py
phase "set-up"

# A run leaves nothing behind (checked at its end): the temporary files of
# the builds, the tests and the fuzz targets go to a folder of the run's own
# (TMPDIR, which the fixtures, harnesses and tools take), which must then be
# empty, and nothing new shows in git status (the tests write their pictures
# and pages under build/: tests/support/Pictures.h).
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/kez-test-run.XXXXXX")
export TMPDIR=$run_tmp
tree_before=$(git status --porcelain --untracked-files=all 2>/dev/null | sort || true)
check_leftovers() {
  local left new status=0
  left=$(find "$run_tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
  [ -z "$left" ] || { printf 'the run left in the temporary folder:\n%s\n' "$left" >&2; status=1; }
  new=$(comm -13 <(echo "$tree_before") <(git status --porcelain --untracked-files=all 2>/dev/null | sort || true))
  [ -z "$new" ] || { printf 'the run left in the source tree (git status):\n%s\n' "$new" >&2; status=1; }
  return "$status"
}

# The vector kernels' comparisons with their plain twins run once more at
# each level below AVX-512 (Kez/VectorPaths.h), in both trees, so that the
# branches a processor without AVX-512, AVX2, SSE4.1 or SSSE3 takes run here
# too, and under the address checker. VectorPaths.* checks that the level
# asked for is the one in force. tests/CMakeLists.txt registers them a
# program and a level at a time (VectorLevel.<program>.<level>, label
# vector_levels), the level in their environment, so they run among the
# tree's other tests; this checks that every level is there.
check_vector_levels() {
  local tree=$1 level
  for level in sse2 ssse3 sse4.1 avx2; do
    ctest --test-dir "$tree" -N -L '^vector_levels$' -R "^VectorLevel[.].*[.]${level//./[.]}\$" | grep -q '^Total Tests: [1-9]' ||
      { echo "${tree}: no vector-level tests at ${level}" >&2; exit 1; }
  done
}

# The settings window's test programs, which need Qt, must be in the tree:
# one built where Qt is missing has none of them, and its run would pass
# without the window ever shown. (A test skipped inside one of them fails
# it, as the sharded programs' skipped tests do: tests/CMakeLists.txt.)
check_window_tests() {
  local tree=$1 name
  shift
  for name in "$@"; do
    ctest --test-dir "$tree" -N -R "^${name//./[.]}([.]shard[0-9]+of[0-9]+)?\$" | grep -q '^Total Tests: [1-9]' ||
      { echo "${tree}: no window test ${name} (scripts/setup.sh installs Qt)" >&2; exit 1; }
  done
}

# run_tests TREE [ctest options...]: the tree's tests, on every core. Some
# tests spend most of their time waiting: netlocator's on the multicast
# protocol's timers (about a second of processor time in 40 s of running),
# the settings window's, its Qt layer's and the test TWAIN host's on the
# window's timers and the source's callbacks (about half of their time).
# They run beside the others, in a ctest of their own, instead of holding a
# core's place while they wait; the locks some of them take (the machine's
# one scanner lock, one display server starting at a time) order them there
# among themselves. As root, each test that opens the data source has a
# /run/lock of its own, and they run side by side (tests/CMakeLists.txt).
# The README's examples run there too, as their data source example takes
# the scanner lock, which ctest orders within one run only. Their output
# follows the others'.
waiting='^(netlocator_tests|netlocator_avahi|twain_host_tests|halvo_window|halvo_desktop_tests|halvo_qt_host|ui_qt|Tools[.]ReadmeExamplesRunAsWritten|Install[.]DataSourceBundleScans)([.]|$)'
run_tests() {
  local tree=$1 status=0 waiting_pid name
  shift
  # Every test that takes the scanner lock runs in the waiting ctest.
  for name in $(ctest --test-dir "$tree" --show-only=json-v1 | tr -d '\n ' |
    grep -o '"name":"[^"]*","properties":\[\({[^}]*}\|,\)*{"name":"RESOURCE_LOCK","value":\[[^]]*halvo_scanner_lock' |
    cut -d'"' -f4); do
    [[ $name =~ $waiting ]] || { echo "${tree}: ${name} takes the scanner lock outside the waiting tests" >&2; return 1; }
  done
  ctest --test-dir "$tree" -j 8 -R "$waiting" --output-on-failure --no-tests=error "$@" >"$tree/waiting-tests.log" 2>&1 &
  waiting_pid=$!
  ctest --test-dir "$tree" -j "$jobs" -E "$waiting" --output-on-failure --no-tests=error "$@" || status=$?
  wait "$waiting_pid" || status=$?
  cat "$tree/waiting-tests.log"
  return "$status"
}

# The settings window's Qt tests run on an X server of their own
# (scripts/setup.sh installs Xvfb), and the optimised tree runs the test
# host's tests once more on one (twain_host_tests.UnderADisplay), so that a
# desktop's display and none agree; here a missing one fails them instead
# of skipping them.
export KEZ_REQUIRE_DISPLAY=1

# The three trees are configured side by side, as CMake's configuring is
# one process: the optimised tree, with GCC; the sanitizer tree (built at
# -O1, see CMakeLists.txt) and the thread sanitizer tree, with clang where it
# is installed (scripts/sanitizer-compiler.sh).
source scripts/sanitizer-compiler.sh
configuring=()
cmake -S . -B build/test -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_LINE_TABLES=ON -DKEZ_TEST_SHARDS=ON \
  -DKEZ_BUILD_BENCH=OFF >/dev/null &
configuring+=($!)
cmake -S . -B build/sanitize -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON -DKEZ_BUILD_BENCH=OFF -DKEZ_TEST_SHARDS=ON \
  "${sanitizer_compiler[@]}" >/dev/null &
configuring+=($!)
cmake -S . -B build/tsan -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKEZ_TSAN=ON -DKEZ_BUILD_BENCH=OFF -DKEZ_TEST_SHARDS=ON \
  "${sanitizer_compiler[@]}" >/dev/null &
configuring+=($!)
for pid in "${configuring[@]}"; do
  wait "$pid"
done
phase "configure"

# The optimised tree. Its programs run as shards too, as in the sanitizer
# trees: a process a test cost about 0.1 s each of some 2300 starts. No
# test runs a benchmark, whose programs took some 40 s of this tree's cold
# build on two cores: scripts/bench.sh builds them in a tree of its own.
cmake --build build/test -j "$jobs"
phase "optimised: build"
check_vector_levels build/test
check_window_tests build/test halvo_window halvo_desktop_tests ui_qt halvo_qt_host twain_host_tests.UnderADisplay
run_tests build/test
phase "optimised: tests"

# The sanitizer tree.
cmake --build build/sanitize -j "$jobs"
phase "sanitizers: build"
# The leak checker keeps its own record of each thread's dynamic TLS, from
# the calls it intercepts; with this C library the record can go wrong for
# a thread that lives on beside modules loaded and unloaded (Qt's D-Bus
# thread in a window test's process), and the pass at a window host's exit then
# crashed reading it ("Tracer caught signal 11": 5 of 8 runs of one such
# test alone). Without the interception the pass leaves dynamic TLS out and
# still checks everything else.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
check_vector_levels build/sanitize
check_window_tests build/sanitize halvo_window halvo_desktop_tests ui_qt halvo_qt_host
run_tests build/sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS
phase "sanitizers: tests"

# The thread sanitizer tree builds only the threaded test programs (and what
# they link) and runs only their tests, selected by their program's label:
# the virtual scanner's batches, the recognition layer's sessions on two
# threads, the platform layer's run loops and notifications, netlocator's
# worker threads, the image library's per-thread last error, the settings
# window's double-feed alert worker, the data source's reader and
# processing threads, and its lock.
tsan_programs=(kezvs_tests kezvs_brenik_stress_tests velprav2_tests platform_tests netlocator_tests kez_tests ui_controller_tests
               halvo_batch_tests zeddik_thread_tests pavik_tests kezvs_pavik_tests halvo_thread_tests)
cmake --build build/tsan -j "$jobs" --target "${tsan_programs[@]}"
phase "thread sanitizer: build"
# One ctest over all the programs' labels, so that a program with few, long
# tests does not leave the other cores idle while it runs; each program must
# still bring tests of its own.
for program in "${tsan_programs[@]}"; do
  ctest --test-dir build/tsan -N -L "^${program}\$" | grep -q '^Total Tests: [1-9]' ||
    { echo "thread sanitizer: no tests of ${program}" >&2; exit 1; }
done
tsan_labels=$(IFS='|'; echo "^(${tsan_programs[*]})\$")
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build/tsan -L "$tsan_labels" -LE '^vector_levels$'
phase "thread sanitizer: tests"

scripts/fuzz.sh 12
phase "fuzzing"

check_leftovers
phase "leftovers"

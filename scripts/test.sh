#!/usr/bin/env bash
# Sets up, builds and runs every test: once optimised, once under the
# address and undefined-behaviour sanitizers; the vector kernels' comparisons
# at every vector level in both trees; the threaded test programs once more
# under the thread sanitizer; then runs the fuzz targets briefly on their
# seeds. Each phase's time is printed as it ends, and all of them again at
# the end ("phase times"): when it started, its wall time and its processor
# time (user and system), which says more than the wall time on a machine
# shared with other work.
#
# The phases overlap where one leaves the cores idle. Each tree's tests that
# mostly wait (start_tests) go on beside the next tree's tests, and the
# next tree builds beside the one before it, at a lower priority: it takes
# only the processor time that the build and tests before it leave (a
# test's wait, a link or a compile that ends a build alone), and the
# tests are never slowed by more than the small share the scheduler gives
# it. A cold run on two cores kept both busy for all but a minute and a half
# of its 40 (docs/building.md); one phase after another, runs took 49 to 52.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

clock_ticks=$(getconf CLK_TCK)
phase_log=$(mktemp -d)
declare -A job_pids=() job_started=()
phase_lines=()
# minutes SECONDS: m:ss.
minutes() {
  printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}
# phase NAME STARTED ENDED PROCESSOR: records the phase NAME, started at
# STARTED and ended at ENDED (values of $SECONDS), which took PROCESSOR
# seconds of processor time.
phase() {
  local line
  line=$(printf '%-38s %7s %7s %9s' "$1" "$(minutes "$2")" "$(minutes $(($3 - $2)))" "$(minutes "$4")")
  phase_lines+=("$line")
  echo "phase: $line"
}
# job NAME COMMAND...: runs COMMAND in the background as the phase NAME;
# job_wait NAME waits for it, records the phase (to its end, which may have
# come before the wait) and returns its status.
job() {
  local name=$1 file
  shift
  file=${name//[^a-z]/_}
  job_started[$name]=$SECONDS
  (
    # Its processor time and end, as it ends (with its status, kept).
    # (The file's name goes into the trap as it is now: a subshell of the
    # job's that runs the trap knows no `file`.)
    trap "read -ra stat </proc/\$BASHPID/stat; echo \$(((stat[15] + stat[16]) / clock_ticks)) \$SECONDS >'$phase_log/$file'" EXIT
    "$@"
  ) &
  job_pids[$name]=$!
}
job_wait() {
  local name=$1 status=0 file processor=0 ended=$SECONDS
  file=${name//[^a-z]/_}
  wait "${job_pids[$name]}" || status=$?
  unset "job_pids[$name]"
  [ -s "$phase_log/$file" ] && read -r processor ended <"$phase_log/$file"
  phase "$name" "${job_started[$name]}" "$ended" "$processor"
  return "$status"
}
# step NAME COMMAND...: runs COMMAND as the phase NAME, nothing beside it.
step() {
  job "$@"
  job_wait "$1"
}
report() {
  local status=$? pid
  # What still runs beside a phase that failed ends with the script.
  for pid in "${job_pids[@]}"; do
    pkill -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  if ((${#phase_lines[@]})); then
    echo "phase times (${jobs} cores):"
    printf '  %-38s %7s %7s %9s\n' "" "start" "wall" "processor"
    local line stat
    for line in "${phase_lines[@]}"; do
      echo "  $line"
    done
    read -ra stat </proc/$$/stat
    printf '  %-38s %7s %7s %9s\n' "total" "" "$(minutes "$SECONDS")" "$(minutes $(((stat[15] + stat[16]) / clock_ticks)))"
  fi
  rm -rf "$phase_log"
  [ -z "${run_tmp:-}" ] || rm -rf "$run_tmp"
  exit "$status"
}
trap report EXIT

set_up() {
  scripts/setup.sh
  # Each top-level folder includes only the folders below it.
  python3 scripts/check-layers.py
}
step "set-up" set_up

# A run leaves nothing behind (checked at its end): the temporary files of
# the builds, the tests and the fuzz targets go to a folder of the run's own
# (TMPDIR, which the fixtures, harnesses and tools take), which must then be
# empty, and nothing new shows in git status (the tests write their pictures
# and pages under build/: tests/support/Pictures.h).
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/kez-test-run.XXXXXX")
# Tests that run a process as another user (the scanner lock's) reach their
# folders below it.
chmod 755 "$run_tmp"
export TMPDIR=$run_tmp
tree_before=$(git status --porcelain --untracked-files=all 2>/dev/null | sort || true)
# The sanitizers' reports (each tree's options name this folder), which the
# end of each tree's tests lists and which fail it.
reports=$run_tmp/sanitizer-reports
mkdir -m 1777 "$reports"
declare -A report_names=([build/sanitize]=asan [build/tsan]=tsan)
check_reports() {
  local tree=$1 name found
  name=${report_names[$tree]:-}
  [ -n "$name" ] || return 0
  found=$(find "$reports" -type f -name "$name.*" | sort)
  [ -n "$found" ] || return 0
  while read -r file; do
    printf '==== sanitizer report %s\n' "${file##*/}" >&2
    cat "$file" >&2
  done <<<"$found"
  printf '%s: the sanitizer reports above (program and process in each name)\n' "${tree_names[$tree]}" >&2
  return 1
}
check_leftovers() {
  local left new status=0
  rmdir "$reports" 2>/dev/null || true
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

# Some tests spend most of their time waiting: netlocator's on the multicast
# protocol's timers (about a second of processor time in 40 s of running),
# the settings window's, its Qt layer's and the test TWAIN host's on the
# window's timers and the source's callbacks (about half of their time), the
# entry's host programs on slow feeders.
# They run beside the others, in a ctest of their own, instead of holding a
# core's place while they wait; the locks some of them take (the machine's
# one scanner lock, one display server starting at a time) order them there
# among themselves. As root, each test that opens the data source has a
# /run/lock of its own, and they run side by side (tests/CMakeLists.txt).
# The README's examples run there too, as their data source example takes
# the scanner lock. As ctest orders the locks within one run only, no two
# trees' waiting tests run at the same time; the other tests take none of
# them (start_tests checks it), and a tree's run beside the waiting tests
# of the tree before it. The waiting tests' output follows the others'.
waiting='^(netlocator_tests|netlocator_avahi|twain_host_tests|halvo_window|halvo_desktop_tests|halvo_qt_host|halvo_entry_[a-z_]*tests|ui_qt|Tools[.]ReadmeExamplesRunAsWritten|Install[.]DataSourceBundleScans)([.]|$)'
# start_tests TREE [ctest options...]: starts the tree's waiting tests in
# the background, as the phase "<tree's name>: waiting tests", after checking that
# every test that takes the scanner lock is among them; finish_tests TREE
# waits for them and prints their output. busy_tests TREE [ctest
# options...]: the tree's other tests, on every core.
start_tests() {
  local tree=$1 name
  shift
  # Every test that takes the scanner lock runs in the waiting ctest.
  for name in $(ctest --test-dir "$tree" --show-only=json-v1 | tr -d '\n ' |
    grep -o '"name":"[^"]*","properties":\[\({[^}]*}\|,\)*{"name":"RESOURCE_LOCK","value":\[[^]]*halvo_scanner_lock' |
    cut -d'"' -f4); do
    [[ $name =~ $waiting ]] || { echo "${tree}: ${name} takes the scanner lock outside the waiting tests" >&2; return 1; }
  done
  job "${tree_names[$tree]}: waiting tests" ctest --test-dir "$tree" -j 8 -R "$waiting" --output-on-failure --no-tests=error "$@" \
    >"$tree/waiting-tests.log" 2>&1
}
finish_tests() {
  local tree=$1 status=0
  job_wait "${tree_names[$tree]}: waiting tests" || status=$?
  cat "$tree/waiting-tests.log"
  check_reports "$tree" || status=1
  return "$status"
}
busy_tests() {
  local tree=$1
  shift
  ctest --test-dir "$tree" -j "$jobs" -E "$waiting" --output-on-failure --no-tests=error "$@"
}
# busy_wait TREE: waits for the tree's other tests (the job "<tree's name>:
# tests"); where they failed, for its waiting tests too, and stops.
busy_wait() {
  local tree=$1
  job_wait "${tree_names[$tree]}: tests" && return 0
  finish_tests "$tree" || true
  exit 1
}
declare -A tree_names=([build/test]=optimised [build/sanitize]=sanitizers [build/tsan]="thread sanitizer")

# build TREE [cmake --build options...]: builds the tree, its output kept
# in TREE/build-output.log; of it only what is not a progress line (the
# compiler's errors and warnings) is printed. For a build beside another
# phase, whose lines would cut into that phase's.
build() {
  local tree=$1 status=0
  shift
  cmake --build "$tree" -j "$jobs" "$@" >"$tree/build-output.log" 2>&1 || status=$?
  grep -v '^\[[0-9]*/[0-9]*\] ' "$tree/build-output.log" || true
  return "$status"
}
# build_beside TREE [options...]: the same at a lower priority (a job's
# own, as the job runs in a process of its own).
build_beside() {
  renice -n 10 -p "$BASHPID" >/dev/null
  build "$@"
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
# is installed (scripts/sanitizer-compiler.sh). With clang's libFuzzer
# runtime the sanitizer tree also builds the fuzz targets, over its own
# libraries (fuzz/CMakeLists.txt); a tree of their own compiled most of
# the libraries once more.
source scripts/sanitizer-compiler.sh
fuzz_targets=()
if [ "$sanitizer_clang" = yes ] && scripts/fuzz.sh --available; then
  fuzz_targets=(-DKEZ_FUZZ=ON)
fi
configure() {
  local configuring=() pid
  cmake -S . -B build/test -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_LINE_TABLES=ON -DKEZ_TEST_SHARDS=ON \
    -DKEZ_BUILD_BENCH=OFF >/dev/null &
  configuring+=($!)
  cmake -S . -B build/sanitize -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON -DKEZ_BUILD_BENCH=OFF \
    -DKEZ_TEST_SHARDS=ON "${sanitizer_compiler[@]}" "${fuzz_targets[@]}" >/dev/null &
  configuring+=($!)
  cmake -S . -B build/tsan -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKEZ_TSAN=ON -DKEZ_BUILD_BENCH=OFF -DKEZ_TEST_SHARDS=ON \
    "${sanitizer_compiler[@]}" >/dev/null &
  configuring+=($!)
  for pid in "${configuring[@]}"; do
    wait "$pid"
  done
}
step "configure" configure

# The thread sanitizer tree builds only the threaded test programs (and what
# they link) and runs only their tests, selected by their program's label:
# the virtual scanner's batches, the recognition layer's sessions on two
# threads, the platform layer's run loops and notifications, netlocator's
# worker threads, the image library's per-thread last error, the settings
# window's double-feed alert worker, the data source's reader and
# processing threads, the entry's threads inside applications of many shapes.
tsan_programs=(kezvs_tests kezvs_brenik_stress_tests velprav2_tests platform_tests netlocator_tests kez_tests ui_controller_tests
               halvo_batch_tests zeddik_thread_tests pavik_tests kezvs_pavik_tests halvo_thread_tests
               halvo_entry_triplet_tests halvo_entry_process_tests)

# The optimised tree, and beside it the sanitizer tree's build (with the
# fuzz targets). The optimised tree's programs run as shards too, as in the
# sanitizer trees: a process a test cost about 0.1 s each of some 2300
# starts. No test runs a benchmark, whose programs took some 40 s of this
# tree's cold build on two cores: scripts/bench.sh builds them in a tree of
# its own.
job "sanitizers: build (beside)" build_beside build/sanitize
step "optimised: build" build build/test
check_vector_levels build/test
check_window_tests build/test halvo_window halvo_desktop_tests ui_qt halvo_qt_host twain_host_tests.UnderADisplay
start_tests build/test
job "optimised: tests" busy_tests build/test
busy_wait build/test

# The sanitizer tree's tests, beside the optimised tree's waiting tests;
# the thread sanitizer tree's build beside them.
job_wait "sanitizers: build (beside)"
job "thread sanitizer: build (beside)" build_beside build/tsan --target "${tsan_programs[@]}"
# The leak checker keeps its own record of each thread's dynamic TLS, from
# the calls it intercepts; with this C library the record can go wrong for
# a thread that lives on beside modules loaded and unloaded, and the pass at a window host's exit then
# crashed reading it ("Tracer caught signal 11": 5 of 8 runs of one such
# test alone). Without the interception the pass leaves dynamic TLS out and
# still checks everything else.
#
# Every report goes to a file of its own in the run's report folder (named
# by the program and its process): a report of a process no test watches to
# its end (the data source's own process, which a session's end or an
# application's exit leaves to end by itself, a tool a test ran) fails the
# phase as surely as a test's own.
asan=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0:log_path=$reports/asan:log_exe_name=1
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/asan:log_exe_name=1)
check_vector_levels build/sanitize
check_window_tests build/sanitize halvo_window halvo_desktop_tests ui_qt halvo_qt_host
export "${asan[@]}"
job "sanitizers: tests" busy_tests build/sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS
finish_tests build/test
export "${asan[@]}"
start_tests build/sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS
busy_wait build/sanitize

# The thread sanitizer tree's tests, beside the sanitizer tree's waiting
# tests. One ctest over all the programs' labels, so that a program with
# few, long tests does not leave the other cores idle while it runs; each
# program must still bring tests of its own.
job_wait "thread sanitizer: build (beside)"
for program in "${tsan_programs[@]}"; do
  ctest --test-dir build/tsan -N -L "^${program}\$" | grep -q '^Total Tests: [1-9]' ||
    { echo "thread sanitizer: no tests of ${program}" >&2; exit 1; }
done
tsan_labels=$(IFS='|'; echo "^(${tsan_programs[*]})\$")
tsan=(TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan:log_exe_name=1)
export "${tsan[@]}"
job "thread sanitizer: tests" busy_tests build/tsan -L "$tsan_labels" -LE '^vector_levels$'
unset TSAN_OPTIONS
finish_tests build/sanitize
export "${tsan[@]}"
start_tests build/tsan -L "$tsan_labels" -LE '^vector_levels$'
unset TSAN_OPTIONS
busy_wait build/tsan

# The fuzz targets, built with the sanitizer tree, beside the thread
# sanitizer tree's waiting tests.
step "fuzzing" scripts/fuzz.sh --tree build/sanitize 12
finish_tests build/tsan

step "leftovers" check_leftovers

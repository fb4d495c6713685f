#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its committed
# seeds for a short while: fuzz.sh [--tree DIR] [seconds per target]. The
# targets are built in a sanitizer tree (address and undefined-behaviour
# checkers, -O1, the fuzz targets' libraries with libFuzzer's coverage:
# CMakeLists.txt): build/fuzz, configured here with the coverage of
# comparisons too, or with --tree the given one, which scripts/test.sh
# configured so (its sanitizer tree, which has built them already, with the
# edges' coverage alone). Without clang and its fuzzer runtime it says so and
# does nothing; --available only answers whether they are there (exit 0 or 1).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: scripts/fuzz.sh [--tree DIR] [seconds per target]   (default 20)"
  echo "       scripts/fuzz.sh --available"
  echo "Builds the libFuzzer targets of fuzz/ with clang and runs each on fuzz/seeds/, in build/fuzz or in"
  echo "DIR, a sanitizer tree configured with -DKEZ_FUZZ=ON (as scripts/test.sh's build/sanitize is)."
  echo "examples:"
  echo "  scripts/fuzz.sh                            # build/fuzz, 20 s a target"
  echo "  scripts/fuzz.sh 300                        # five minutes a target"
  echo "  scripts/fuzz.sh --tree build/sanitize 12   # after scripts/test.sh's sanitizer build"
  echo "  scripts/fuzz.sh --available && echo yes    # clang's libFuzzer is installed"
}
tree=
available_only=no
while (($#)); do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --available)
      available_only=yes
      shift
      ;;
    --tree)
      [ $# -ge 2 ] || { echo "fuzz.sh: --tree needs a folder" >&2; exit 2; }
      tree=$2
      shift 2
      ;;
    -*)
      echo "fuzz.sh: unknown option '$1'" >&2
      usage >&2
      exit 2
      ;;
    *)
      break
      ;;
  esac
done
seconds=${1:-20}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz.sh: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null || ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  [ "$available_only" = yes ] && exit 1
  echo "fuzz: clang with its libFuzzer runtime is not installed; fuzz targets skipped"
  exit 0
fi
[ "$available_only" = yes ] && exit 0

# A fault's report needs the function, file and line of each frame, which
# the sanitizer tree's line tables give.
if [ -z "$tree" ]; then
  tree=build/fuzz
  # A tree an earlier version of this script configured for the fuzz
  # targets alone, optimised, starts afresh.
  if [ -f "$tree/CMakeCache.txt" ] && ! grep -q '^KEZ_SANITIZE:BOOL=ON$' "$tree/CMakeCache.txt"; then
    rm -rf "$tree"
  fi
  cmake -S . -B "$tree" -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKEZ_SANITIZE=ON -DKEZ_FUZZ=ON -DKEZ_FUZZ_COMPARISONS=ON -DKEZ_BUILD_TESTS=OFF -DKEZ_BUILD_BENCH=OFF >/dev/null
elif ! grep -q '^KEZ_FUZZ:BOOL=ON$' "$tree/CMakeCache.txt" 2>/dev/null; then
  echo "fuzz.sh: $tree is not a tree configured with -DKEZ_FUZZ=ON" >&2
  exit 2
fi
cmake --build "$tree" -j "$(nproc)" --target kez_fuzz

# Every harness has its seeds under fuzz/seeds/, in a folder of its name.
# The targets run side by side, one a core, each for its own full time.
run_harness() {
  local harness=$1 status=0
  mkdir -p "$probe/$harness"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$tree/fuzz/fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$tree/" "$probe/$harness" "fuzz/seeds/$harness" \
    >"$probe/$harness.log" 2>&1 || status=$?
  echo "$status" >"$probe/$harness.status"
}
cores=$(nproc)
harnesses=$(ls fuzz/seeds)
for harness in $harnesses; do
  while [ "$(jobs -pr | wc -l)" -ge "$cores" ]; do
    wait -n || true
  done
  run_harness "$harness" &
done
wait
failed=0
for harness in $harnesses; do
  log="$probe/$harness.log"
  if [ "$(cat "$probe/$harness.status")" != 0 ]; then
    tail -n 40 "$log" >&2
    echo "fuzz: $harness found a fault (input saved under $tree/)" >&2
    failed=1
    continue
  fi
  echo "fuzz: $harness: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') inputs in ${seconds}s, no fault"
done
exit "$failed"

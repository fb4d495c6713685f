#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (tree build/fuzz) and runs each on
# its committed seeds for a short while: fuzz.sh [seconds per target].
# Without clang and its fuzzer runtime it says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h | --help)
    echo "usage: scripts/fuzz.sh [seconds per target]   (default 20)"
    echo "Builds the libFuzzer targets of fuzz/ with clang in build/fuzz and runs each on fuzz/seeds/."
    exit 0
    ;;
esac
seconds=${1:-20}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz.sh: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null || ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "fuzz: clang with its libFuzzer runtime is not installed; fuzz targets skipped"
  exit 0
fi

# A fault's report needs the function, file and line of each frame, which
# line tables give (-DKEZ_LINE_TABLES=ON); the full debug types took a fifth
# of this tree's compile time.
cmake -S . -B build/fuzz -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKEZ_FUZZ=ON -DKEZ_BUILD_TESTS=OFF -DKEZ_BUILD_BENCH=OFF -DKEZ_LINE_TABLES=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target kez_fuzz

# Every harness has its seeds under fuzz/seeds/, in a folder of its name.
# The targets run side by side, one a core, each for its own full time.
run_harness() {
  local harness=$1 status=0
  mkdir -p "$probe/$harness"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/fuzz/fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/ "$probe/$harness" "fuzz/seeds/$harness" \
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
    echo "fuzz: $harness found a fault (input saved under build/fuzz/)" >&2
    failed=1
    continue
  fi
  echo "fuzz: $harness: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') inputs in ${seconds}s, no fault"
done
exit "$failed"

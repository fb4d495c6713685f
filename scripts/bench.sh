#!/usr/bin/env bash
# Builds and runs the benchmarks: bench.sh [benchmark options...]
# KEZ_BENCH_PROGRAMS picks the programs (default: kez_bench kezvs_bench
# halvo_bench morvi_halvo_bench morvi_pavik_bench halvo_preview_bench halvo_source_bench
# halvo_memory_bench).
# kezvs_bench, the virtual scanner's pipeline stages on their threads, and
# halvo_bench, a Halvo batch through the data source's scanner connection,
# run pinned to two cores, the machine their goals are set for;
# morvi_pavik_bench, whose goal is a side's time on one core, to one;
# halvo_source_bench to one as well. It measures this build's source in
# its own process and in the caller's, and with
# HALVO_SOURCE_BENCH_REFERENCE set to an older build's module
# (.../Halvo.ds/Contents/Linux/Halvo.ds) that source in the same run; its
# reference cases are skipped when the variable is unset.
# halvo_memory_bench reports memory, not times, and runs unpinned, under a
# private X server for its window sessions when there is no DISPLAY.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DKEZ_BUILD_TESTS=OFF
for program in ${KEZ_BENCH_PROGRAMS:-kez_bench kezvs_bench halvo_bench morvi_halvo_bench morvi_pavik_bench halvo_preview_bench halvo_source_bench halvo_memory_bench}; do
  case $program in
    kezvs_bench | halvo_bench) taskset -c 0,1 "build/bench/bench/$program" "$@" ;;
    morvi_pavik_bench | halvo_source_bench) taskset -c 0 "build/bench/bench/$program" "$@" ;;
    halvo_memory_bench)
      if [ -n "${DISPLAY:-}" ]; then
        "build/bench/bench/$program" "$@"
      else
        xvfb-run -a -s "-nolisten tcp -noreset -screen 0 1280x800x24" "build/bench/bench/$program" "$@"
      fi
      ;;
    *) "build/bench/bench/$program" "$@" ;;
  esac
done

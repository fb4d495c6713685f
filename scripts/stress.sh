#!/usr/bin/env bash
# The long stress run of the Brenik's batches (not part of scripts/test.sh):
# 1000 small pages under ThreadSanitizer, the same under ASan + UBSan, then
# 1000 A4 pages in the optimised build (some USB batches of real sheets
# with blank sides, which only an A4 window shows); the last two with
# colour over USB and up to four sheets a USB batch, ThreadSanitizer's
# with gray USB batches of up to two sheets (a USB side costs seconds
# there: about 17 minutes on two cores). stress.sh [tsan|asan|a4 ...]
# runs only those legs; KEZ_STRESS_PAGES and KEZ_STRESS_SEED change the pages and the seed,
# KEZ_STRESS_USB_SHEETS (4) and KEZ_STRESS_USB_COLOUR (1) the USB batches.
# Each leg prints its batches, its figures ("stress: ...") and its time.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
jobs=${KEZ_JOBS:-2}
program=kezvs_brenik_stress_tests
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(tsan asan a4)
export KEZ_STRESS_PAGES=${KEZ_STRESS_PAGES:-1000} KEZ_STRESS_USB_SHEETS=${KEZ_STRESS_USB_SHEETS:-4}
export KEZ_STRESS_USB_COLOUR=${KEZ_STRESS_USB_COLOUR:-1}

run() {  # run TREE [environment...]
  local tree=$1
  shift
  local begin=$SECONDS
  env "$@" "$tree/tests/$program"
  echo "stress leg $tree: $((SECONDS - begin)) s"
}

for leg in "${legs[@]}"; do
  case $leg in
    tsan)
      cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEZ_TSAN=ON -DKEZ_BUILD_BENCH=OFF >/dev/null
      cmake --build build/tsan -j "$jobs" --target $program
      run build/tsan TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 KEZ_STRESS_USB_SHEETS=2 KEZ_STRESS_USB_COLOUR=0 ;;
    asan)
      cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON -DKEZ_BUILD_BENCH=OFF >/dev/null
      cmake --build build/sanitize -j "$jobs" --target $program
      run build/sanitize ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
    a4)
      cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
      cmake --build build/test -j "$jobs" --target $program
      run build/test KEZ_STRESS_SHEET_MM=210x297 ;;
    *) echo "stress.sh: no leg \"$leg\" (tsan, asan or a4)" >&2; exit 2 ;;
  esac
done

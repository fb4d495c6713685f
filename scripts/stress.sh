#!/usr/bin/env bash
# The long stress runs (not part of scripts/test.sh). The Brenik's batches:
# 1000 small pages under ThreadSanitizer, the same under ASan + UBSan, then
# 1000 A4 pages in the optimised build (its USB batches of real sheets
# with blank sides on A4, the others' on small sheets); the last two with
# colour over USB and up to four sheets a USB batch, ThreadSanitizer's with
# gray USB batches of up to two sheets (a USB side costs seconds there:
# about 17 minutes on two cores). TolvanVS's batches over the simulated
# Pavik (kezvs_pavik_tests' PavikStress): 1000 pages under ThreadSanitizer,
# under ASan + UBSan and in the optimised build. stress.sh [tsan|asan|a4|
# pavik-tsan|pavik-asan|pavik ...] runs only those legs; KEZ_STRESS_PAGES
# and KEZ_STRESS_SEED change the pages and the seed, KEZ_STRESS_USB_SHEETS
# (4) and KEZ_STRESS_USB_COLOUR (1) the Brenik's USB batches.
# Each leg prints its batches, its figures ("stress: ...") and its time.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
jobs=${KEZ_JOBS:-2}
program=kezvs_brenik_stress_tests
pavik=kezvs_pavik_tests pavik_only=--gtest_filter=PavikStress.*
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(tsan asan a4 pavik-tsan pavik-asan pavik)
export KEZ_STRESS_PAGES=${KEZ_STRESS_PAGES:-1000} KEZ_STRESS_USB_SHEETS=${KEZ_STRESS_USB_SHEETS:-4}
export KEZ_STRESS_USB_COLOUR=${KEZ_STRESS_USB_COLOUR:-1}

run() {  # run LEG [environment...] PROGRAM [options...]
  local leg=$1
  shift
  local begin=$SECONDS
  env "$@"
  echo "stress leg $leg: $((SECONDS - begin)) s"
}

# The trees are built with the compilers scripts/test.sh builds them with.
source scripts/sanitizer-compiler.sh

tree() {  # tree NAME TARGET: configures and builds one program in build/NAME
  case $1 in
    tsan) cmake -S . -B build/tsan -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKEZ_TSAN=ON -DKEZ_BUILD_BENCH=OFF \
      "${sanitizer_compiler[@]}" >/dev/null ;;
    sanitize) cmake -S . -B build/sanitize -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON -DKEZ_BUILD_BENCH=OFF \
      "${sanitizer_compiler[@]}" >/dev/null ;;
    test) cmake -S . -B build/test -G Ninja -DKEZ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ;;
  esac
  cmake --build "build/$1" -j "$jobs" --target "$2"
}

for leg in "${legs[@]}"; do
  case $leg in
    tsan)
      tree tsan $program
      run tsan TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 KEZ_STRESS_USB_SHEETS=2 KEZ_STRESS_USB_COLOUR=0 build/tsan/tests/$program ;;
    asan)
      tree sanitize $program
      run asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 build/sanitize/tests/$program ;;
    a4)
      tree test $program
      run a4 KEZ_STRESS_SHEET_MM=210x297 build/test/tests/$program ;;
    pavik-tsan)
      tree tsan $pavik
      run pavik-tsan TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/tests/$pavik "$pavik_only" ;;
    pavik-asan)
      tree sanitize $pavik
      run pavik-asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 build/sanitize/tests/$pavik "$pavik_only" ;;
    pavik)
      tree test $pavik
      run pavik build/test/tests/$pavik "$pavik_only" ;;
    *) echo "stress.sh: no leg \"$leg\" (tsan, asan, a4, pavik-tsan, pavik-asan or pavik)" >&2; exit 2 ;;
  esac
done

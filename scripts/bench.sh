#!/usr/bin/env bash
# Builds and runs the benchmarks: bench.sh [benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DKEZ_BUILD_TESTS=OFF
build/bench/bench/kez_bench "$@"

#!/usr/bin/env bash
# The main job: sets up, builds and runs the newest end-to-end path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_BUILD_TESTS=OFF -DKEZ_BUILD_BENCH=OFF
build/release/tools/morvi-demo build/demo-out
# A batch through the virtual scanner as a host scans it: the simulated
# scanner's feeder at 300 dpi, colour, duplex, A4, JPEG asked (results in
# build/scan-out).
build/release/tools/kezvs-scan build/scan-out

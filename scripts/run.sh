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
# A batch through the TWAIN data source as an application scans it, without
# its window: five simulated duplex sheets in colour at 300 dpi, ten TIFF
# pages in build/ds-out (`--xfer file --format jpeg` has the source write
# JPEG files instead). The source keeps its settings under build/ds-home.
mkdir -p build/ds-home
printf 'page feeder\nsheets 5\nprinted 1\n' >build/ds-home/scenario
HOME="$PWD/build/ds-home" KEZ_SIM_SCENARIO="$PWD/build/ds-home/scenario" \
    build/release/tools/twain-host --scan build/ds-out --duplex --dir build/release/Halvo.ds

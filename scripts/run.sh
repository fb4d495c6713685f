#!/usr/bin/env bash
# The main job: sets up, builds and runs the newest end-to-end path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_BUILD_TESTS=OFF -DKEZ_BUILD_BENCH=OFF
build/release/tools/morvi-demo build/demo-out
# A batch through the Brenik's virtual scanner (OblinVS) as a host scans
# it over USB, calibration first: the simulated scanner's feeder of three
# printed A4 sheets, each fed with a slant of its own, the second one's back
# blank; 300 dpi, colour, duplex, JPEG asked, with automatic size and
# deskew, blank pages skipped and automatic colour (results in
# build/scan-out, one line a page with the host's verdicts).
mkdir -p build
printf 'sheets 3\nprinted 1\nreal_sheets 1\nblank 2 back\n' > build/main-job.scenario
rm -rf build/scan-out
build/release/tools/kezvs-scan --auto-size --skip-blank --auto-colour --scenario build/main-job.scenario build/scan-out

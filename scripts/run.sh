#!/usr/bin/env bash
# Installs the missing Debian packages (scripts/setup.sh), builds the
# optimised tree and runs each deliverable once, as its user would.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_BUILD_TESTS=OFF -DKEZ_BUILD_BENCH=OFF
build/release/tools/morvi-demo build/demo-out
# A batch through the Brenik's virtual scanner (OblinVS) as a host scans
# it over USB, calibration first: the simulated scanner's feeder of three
# printed A4 sheets, each with its own text, slant and place, the second
# one's back blank (and the first one's, as the feeder draws it); 300 dpi, colour, duplex, JPEG asked, with automatic size and
# deskew, blank pages skipped and automatic colour (results in
# build/scan-out, one line a page with the host's verdicts).
mkdir -p build
printf 'sheets 3\nblank 2 back\n' > build/main-job.scenario
rm -rf build/scan-out
build/release/tools/kezvs-scan --auto-size --skip-blank --auto-colour --scenario build/main-job.scenario build/scan-out
# A short batch through the Pavik's virtual scanner (TolvanVS): three
# printed sheets, the second one's back blank; 300 dpi gray, duplex, the
# scanner's JPEG, each side cut to its sheet by the scanner, turned upright
# by its text, blank pages skipped (build/scan-pavik-out); then one sheet
# in black and white, cut to the sheet too (build/scan-pavik-out/bw).
printf 'model pavik\nsheets 3\nblank 2 back\n' > build/pavik-job.scenario
rm -rf build/scan-pavik-out
build/release/tools/kezvs-scan --library TolvanVS --scenario build/pavik-job.scenario --mode gray \
    --auto-size --skip-blank --auto-rotation build/scan-pavik-out
printf 'model pavik\nsheets 1\n' > build/pavik-bw.scenario
build/release/tools/kezvs-scan --library TolvanVS --scenario build/pavik-bw.scenario --mode bw --simplex \
    --auto-size build/scan-pavik-out/bw
# A batch through the TWAIN data source as an application scans it, without
# its window: five simulated duplex sheets in colour at 300 dpi, ten TIFF
# pages in build/ds-out (`--xfer file --format jpeg` has the source write
# JPEG files instead). The source keeps its settings under build/ds-home.
mkdir -p build/ds-home
printf 'sheets 5\n' >build/ds-home/scenario
HOME="$PWD/build/ds-home" KEZ_SIM_SCENARIO="$PWD/build/ds-home/scenario" \
    build/release/tools/twain-host --scan build/ds-out --duplex --dir build/release/Halvo.ds

#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libjpeg62-turbo-dev
  iproute2 avahi-daemon avahi-utils libplist-dev libtiff-dev libpng-dev nlohmann-json3-dev clang libclang-rt-dev
  libtesseract-dev tesseract-ocr-osd tesseract-ocr-eng poppler-utils file)
# The sanitizers' symbolizer, for reports with function names (Debian 12's
# clang brings it; Debian 13's does not).
packages+=(llvm)
# The layer check of the sources' includes (scripts/check-layers.py).
packages+=(python3)
# A compiler cache and a fast linker, which the build uses when present.
packages+=(ccache mold)
# The settings window's Qt layer and its tests on a private X server.
packages+=(qt6-base-dev libxcb1-dev libx11-dev xvfb fonts-dejavu-core)
# xvfb-run, which gives the memory benchmark's window sessions a private X
# server (scripts/bench.sh), needs xauth.
packages+=(xauth)
# A user's clicks from outside a test's process (xdotool, through the X
# server's test extension), and a window manager for the window's alerts.
packages+=(xdotool openbox)
# The simulated scanners print their sheets' text in DejaVu through FreeType.
packages+=(libfreetype-dev)
# The test TWAIN host turns the process's GLib main context while it waits.
packages+=(libglib2.0-dev)
# A general-purpose image library's core and image processing, the peer of
# the benchmarks' stage cases (bench/BenchPeer.h); nothing else uses it.
packages+=(libopencv-core-dev libopencv-imgproc-dev)
# The JPEG codec's one-call interface, the peer of the benchmarks' JPEG
# encode and decode cases; nothing else uses it.
packages+=(libturbojpeg0-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "run as root to install the packages above" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # The tests start their own avahi-daemon inside a private network
  # namespace; the install must not start the system's service. Debian asks
  # policy-rc.d before starting one: refuse them all during the install.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

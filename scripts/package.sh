#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing, builds a release of the program alone (no tests, no benchmarks)
# and packs it as a Debian package: build-package/orvanta_<version>_<arch>.deb, which
# `sudo apt install ./build-package/orvanta_*.deb` installs with its dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${BUILD_DIR:-build-package}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DORVANTA_BUILD_TESTS=OFF \
  -DORVANTA_BUILD_BENCH=OFF ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j"$(nproc)"
(cd "$build_dir" && cpack -G DEB)
ls "$build_dir"/orvanta_*.deb

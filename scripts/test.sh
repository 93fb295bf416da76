#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds what is missing and runs the whole test suite with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"

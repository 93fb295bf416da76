#!/usr/bin/env bash
# Builds the unit and widget tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, or $BUILD_DIR) and runs them. The end-to-end and virtual-camera tests are
# left out: they preload a library into programs, which the sanitizer runtime must precede.
# Leaks inside system libraries (fontconfig, the toolkit's plugins) are listed in
# tests/sanitizer/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${BUILD_DIR:-build-asan}"
# Set before the build too: listing the tests runs the sanitized test programs.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_SANITIZE=address,undefined \
  -DORVANTA_BUILD_BENCH=OFF ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j"$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" -LE "e2e|vcam" "$@"

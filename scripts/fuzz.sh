#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the settings fuzzer with clang (build-fuzz/, or $BUILD_DIR) and runs it for a bounded
# time, 60 seconds unless given:
#
#   scripts/fuzz.sh [seconds]
#
# It starts from fuzz/corpus/load_settings; the inputs it finds go into build-fuzz/fuzz-corpus,
# not into the tree. A crash, a failed check, a leak or an input that takes over 10 seconds
# fails the run; that input is saved in build-fuzz/fuzz-artifacts/ (the fuzzer prints its path)
# and `build-fuzz/fuzz/fuzz_load_settings FILE` runs it again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/install-deps.sh --clang
seconds="${1:-60}"
build_dir="${BUILD_DIR:-build-fuzz}"

# A tree already configured for fuzzing is built on as it is: scripts/test-sanitized.sh's
# AddressSanitizer tree is one (CI fuzzes there instead of compiling the core once more).
if ! grep -qs '^ORVANTA_FUZZ:BOOL=ON' "$build_dir/CMakeCache.txt"; then
  flags="-O1 -g1 -DNDEBUG"
  CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" \
    -DORVANTA_FUZZ=ON -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCH=OFF ${CMAKE_ARGS:-}
fi
cmake --build "$build_dir" -j"$(nproc)" --target fuzz_load_settings

found="$build_dir/fuzz-corpus"
artifacts="$PWD/$build_dir/fuzz-artifacts/"
mkdir -p "$found" "$artifacts"
"$build_dir/fuzz/fuzz_load_settings" -dict=fuzz/settings.dict -max_total_time="$seconds" \
  -timeout=10 -artifact_prefix="$artifacts" -print_final_stats=1 \
  "$found" fuzz/corpus/load_settings

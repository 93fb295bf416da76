#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds tests with sanitizers and runs them; only what runs is built (no end-to-end tests,
# virtual camera or benchmarks: the first two preload a library into programs, which the
# sanitizer runtime must precede).
#
#   scripts/test-sanitized.sh [gtest arg]          AddressSanitizer + UBSan, every unit and
#                                                  widget test (build-asan/, or $BUILD_DIR)
#   scripts/test-sanitized.sh thread [gtest arg]   ThreadSanitizer, the tests of the threaded
#                                                  code: recorder, capture, session, review,
#                                                  export, widgets, activity and the background task
#                                                  (build-tsan/, or $BUILD_DIR)
#
# Built with clang, which compiles these trees about three times faster than GCC does, at -O1
# with line tables only (-g1): enough for the sanitizers' reports to name file and line, at
# less than half the compile time of -O2 -g. $CC and $CXX choose another compiler.
#
# Leaks inside system libraries (fontconfig, the toolkit's plugins) are listed in
# tests/sanitizer/lsan.supp; races inside libraries that are not built with ThreadSanitizer in
# tests/tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/install-deps.sh --clang
export CC="${CC:-clang}" CXX="${CXX:-clang++}"
mode=address
if [ "${1:-}" = "thread" ]; then
  mode=thread
  shift
fi

flags="-O1 -g1 -DNDEBUG"
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" -DORVANTA_BUILD_BENCH=OFF -DORVANTA_BUILD_E2E=OFF)
if [ "$mode" = thread ]; then
  build_dir="${BUILD_DIR:-build-tsan}"
  # Set before the build too: listing the tests runs the sanitized test programs.
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
  cmake -S . -B "$build_dir" "${common[@]}" -DORVANTA_SANITIZE=thread ${CMAKE_ARGS:-}
  # Not ui_main/desktop_sink_tests: QtDBus hands libdbus mutex functions of its own, whose
  # locking the sanitizer takes for unlocks of unlocked mutexes inside the two libraries.
  tests=(recorder/recorder_tests mp4/mp4_tests camera_manager/camera_manager_tests session/session_tests
    review/review_tests ui_main/ui_tests ui_review/review_ui_tests platform/platform_tests
    retention/retention_tests snapshots/snapshots_tests export/export_tests
    ui_review/export_dialog_tests activity/activity_tests station/station_tests
    notify/notify_tests notify/notify_net_tests)
  cmake --build "$build_dir" -j"$(nproc)" --target "${tests[@]##*/}"
else
  build_dir="${BUILD_DIR:-build-asan}"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
  # With clang the settings fuzzer is built here too, on the same instrumented core, so that
  # scripts/fuzz.sh can run from this tree without compiling the core a fourth time.
  # (A tree configured before keeps its compiler, whatever $CXX says now.)
  cache_file="$build_dir/CMakeCache.txt"
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache_file" 2>/dev/null || true)
  fuzz=OFF
  case "$("${compiler:-$CXX}" --version)" in *clang*) fuzz=ON ;; esac
  cmake -S . -B "$build_dir" "${common[@]}" -DORVANTA_SANITIZE=address,undefined \
    -DORVANTA_FUZZ=$fuzz ${CMAKE_ARGS:-}
  cmake --build "$build_dir" -j"$(nproc)"
  # Every test program built, the recorder's (the longest) first.
  tests=(recorder/recorder_tests)
  while IFS= read -r t; do
    [ "$t" = recorder/recorder_tests ] || tests+=("$t")
  done < <(cd "$build_dir/tests" && find . -name '*_tests' -type f -perm -u+x | sed 's|^\./||' | sort)
  # The program itself, without a display.
  ctest --test-dir "$build_dir" --output-on-failure -R _without_display
fi
# Each program runs its cases in one process: a sanitized process takes a second or more to
# start and end with these libraries, so one per case (as ctest runs them) would take most of
# the time. Two programs at a time, the longest first; a failing one's output is shown.
printf '%s\n' "${tests[@]}" | QT_QPA_PLATFORM=offscreen xargs -P "$(nproc)" -I{} sh -c '
  log="$1/tests/$2.log"
  if "$1/tests/$2" "$3" > "$log" 2>&1; then echo "passed: $2"; else cat "$log"; echo "FAILED: $2"; exit 1; fi
' sh "$build_dir" {} "${1:---gtest_brief=1}"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Eight virtual cameras (640x480 at 30 fps) recorded by the headless program for SECONDS
# (default 600), then `orvanta --timing --json` over the recordings: each camera's slots,
# drops and repeats, and its frames' offset from camera 0's in the same slots at the start
# and at the end. CORES (say 0,1) runs the program under `taskset -c CORES`, for an
# overloaded machine. Usage: bench/timing_offsets.sh [BUILD_DIR] [SECONDS] [CAMERAS]
set -euo pipefail
build="${1:-build}"
seconds="${2:-600}"
cameras="${3:-8}"
program="$(realpath "$build/src/ui_main/orvanta")"
vcam="$(realpath "$build/tests/support/vcam/liborvanta_vcam.so")"
dir="$(mktemp -d)"
devices=""
for ((i = 0; i < cameras; i++)); do devices+="${devices:+,}$i:640x480@30"; done
printf '{"save_path": "%s/rec", "start_together": true}' "$dir" >"$dir/settings.json"
run=()
[ -n "${CORES:-}" ] && run=(taskset -c "$CORES")
(cd "$dir" && LD_PRELOAD="$vcam" ORVANTA_VCAM="$devices" ORVANTA_VCAM_STATS="$dir/vcam-stats" \
   exec "${run[@]}" "$program" --headless --record) >"$dir/orvanta.log" 2>&1 &
pid=$!
sleep "$seconds"
kill -TERM "$pid"
wait "$pid" || true
(cd "$dir" && "$program" --timing --json)
echo "files: $(ls "$dir/rec" | wc -l) in $dir/rec; log: $dir/orvanta.log" >&2

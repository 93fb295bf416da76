#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What faults do to the counts of `orvanta --timing --json`: virtual cameras (640x480 at 30 fps)
# recorded by `orvanta --headless --record` for SECONDS each (default 30) in four runs, then
# the report beside what the virtual cameras themselves streamed and handed over
# (ORVANTA_VCAM_STATS): the frames the sensor lost (streamed less handed over) must all be
# counted as dropped, and no more.
#   steady    two cameras
#   stall     two cameras, cam1 stalled for 2 s from 10 s (vcam's video1.stall)
#   unplug    two cameras, cam1 unplugged for 3 s from 10 s (video1.vanish)
#   overload  CAMERAS (default 8) cameras at 1280x720 under `taskset -c 0`
# Usage: bench/timing_faults.sh [BUILD_DIR] [SECONDS] [CAMERAS]
set -euo pipefail
build="${1:-build}"
seconds="${2:-30}"
many="${3:-8}"
program="$(realpath "$build/src/ui_main/orvanta")"
vcam="$(realpath "$build/tests/support/vcam/liborvanta_vcam.so")"
top="$(mktemp -d)"

# run NAME CAMERAS MODE CORES FAULT(stall|vanish|none)
run() {
  local name=$1 cameras=$2 mode=$3 cores=$4 fault=$5
  local dir="$top/$name" devices="" i
  mkdir -p "$dir/control"
  for ((i = 0; i < cameras; i++)); do devices+="${devices:+,}$i:$mode"; done
  printf '{"save_path": "%s/rec", "start_together": true}' "$dir" >"$dir/settings.json"
  local launch=()
  [ -n "$cores" ] && launch=(taskset -c "$cores")
  (cd "$dir" && LD_PRELOAD="$vcam" ORVANTA_VCAM="$devices" ORVANTA_VCAM_STATS="$dir/vcam-stats" \
     ORVANTA_VCAM_CONTROL="$dir/control" exec "${launch[@]}" "$program" --headless --record) \
    >"$dir/orvanta.log" 2>&1 &
  local pid=$!
  case $fault in
    stall) sleep 10; touch "$dir/control/video1.stall"; sleep 2; rm "$dir/control/video1.stall"
           sleep $((seconds - 12)) ;;
    vanish) sleep 10; touch "$dir/control/video1.vanish"; sleep 3; rm "$dir/control/video1.vanish"
            sleep $((seconds - 13)) ;;
    *) sleep "$seconds" ;;
  esac
  kill -TERM "$pid"
  wait "$pid" || true
  (cd "$dir" && "$program" --timing --json) >"$dir/timing.json"
  python3 - "$name" "$dir" <<'PY'
import json, re, sys
name, d = sys.argv[1], sys.argv[2]
stats = {}
for line in open(d + "/vcam-stats"):
    m = re.match(r"video(\d+) dequeued (\d+) frames (\d+)", line)
    if m: stats[int(m[1])] = (int(m[2]), int(m[3]))
for c in json.load(open(d + "/timing.json"))["cameras"]:
    dq, fr = stats.get(c["camera"], (0, 0))
    print(f"| {name} | {c['camera']} | {fr} | {dq} | {fr - dq} | {c['expected']} | {c['recorded']} "
          f"| {c['dropped']} | {c['repeated']} | {c['worst_interval_ms']:.1f} ms |")
PY
}

echo "| run | camera | streamed | handed over | lost by the sensor | expected | recorded | dropped | repeated | worst interval |"
echo "|---|---|---|---|---|---|---|---|---|---|"
run steady 2 640x480@30 "" none
run stall 2 640x480@30 "" stall
run unplug 2 640x480@30 "" vanish
run overload "$many" 1280x720@30 0 none
echo "runs in $top" >&2

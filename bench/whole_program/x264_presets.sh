#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Which libx264 preset H.264 recordings can afford: ffmpeg records the virtual cameras
# (tests/support/vcam, 30 fps YUYV) with libx264 as the recorder encodes (one thread per
# camera, zero latency, CRF 23, a keyframe a second), all pinned to two cores, for each preset
# and camera set; a preset fits when every camera keeps its 20 distinct frames a second.
#
#   bench/whole_program/x264_presets.sh     # BUILD_DIR (build), SECONDS_EACH (15),
#                                           # PRESETS ("ultrafast superfast veryfast"),
#                                           # SETS ("4x640x480 2x1280x720"), CORES (0,1)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
[[ "$build" = /* ]] || build="$PWD/$build"
cmake --build "$build" -j3 --target orvanta_vcam wp_marks >/dev/null
vcam="$build/tests/support/vcam/liborvanta_vcam.so"
marks="$build/bench/whole_program/wp_marks"
out="$build/x264_presets"
seconds="${SECONDS_EACH:-15}"
cores="${CORES:-0,1}"
clk_tck="$(getconf CLK_TCK)"
rm -rf "$out" && mkdir -p "$out"
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), pinned to cores $cores, $seconds s each"
echo
echo "| preset | cameras | recorded fps/camera (min) | CPU | MB/cam-min |"
echo "|---|---|---|---|---|"
for preset in ${PRESETS:-ultrafast superfast veryfast}; do
  for set in ${SETS:-4x640x480 2x1280x720}; do
    n="${set%%x*}" size="${set#*x}"
    dir="$out/$preset-$set"
    mkdir -p "$dir"
    pids=()
    for ((i = 0; i < n; i++)); do
      LD_PRELOAD="$vcam" ORVANTA_VCAM="$i:${size}@30:yuyv" taskset -c "$cores" \
        ffmpeg -nostdin -hide_banner -loglevel error -y -f v4l2 -i "/dev/video$i" -threads 1 \
        -c:v libx264 -preset "$preset" -tune zerolatency -crf 23 -pix_fmt yuv420p -g 20 \
        -forced-idr 1 -x264-params scenecut=0 -r 20 \
        -movflags frag_keyframe+empty_moov+default_base_moof "$dir/video$i.mp4" \
        >"$dir/ffmpeg$i.log" 2>&1 &
      pids+=($!)
    done
    sleep 3
    t0="$(date +%s.%N)" cpu0=0
    for pid in "${pids[@]}"; do cpu0=$((cpu0 + $(cpu_ticks "$pid"))); done
    sleep "$seconds"
    cpu1=0
    for pid in "${pids[@]}"; do cpu1=$((cpu1 + $(cpu_ticks "$pid"))); done
    t1="$(date +%s.%N)"
    for pid in "${pids[@]}"; do kill -INT "$pid"; done
    for pid in "${pids[@]}"; do wait "$pid" || true; done
    sum=0 min=1e9 bytes=0
    for ((i = 0; i < n; i++)); do
      f="$dir/video$i.mp4"
      distinct="$("$marks" "$f" | awk '{print $13}')"
      duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")"
      rate="$(calc "%.2f" "${distinct:-0} / ${duration:-1}")"
      sum="$(calc "%.2f" "$sum + $rate")"
      min="$(calc "%.2f" "($rate < $min) ? $rate : $min")"
      bytes="$(calc "%.0f" "$bytes + $(stat -c %s "$f") / $duration * 60")"
    done
    printf '| %s | %d × %s | %s (%s) | %s %% | %s |\n' "$preset" "$n" "$size" \
      "$(calc "%.1f" "$sum / $n")" "$(calc "%.1f" "$min")" \
      "$(calc "%.0f" "($cpu1 - $cpu0) / $clk_tck / ($t1 - $t0) * 100")" \
      "$(calc "%.1f" "$bytes / $n / 1e6")"
  done
done

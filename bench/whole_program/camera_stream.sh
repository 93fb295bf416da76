#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What recording a camera's own stream costs: the program records four 720p MJPEG virtual
# cameras (tests/support/vcam) without a window (`orvanta --headless --record`), with
# "video_codec" "camera" (the JPEGs copied) and "mpeg4" (decoded and encoded), and then four
# ffmpeg processes re-encode the same cameras to MPEG-4 Part 2 as run.sh's do:
#   ffmpeg -f v4l2 -i /dev/videoN -threads 1 -c:v mpeg4 -q:v 6 -g 20 -r 20 ...
# CPU is user+system time over the same span after a 3 s start, less what the virtual cameras
# spent drawing and compressing their frames in each process (ORVANTA_VCAM_STATS encode_ms:
# a webcam's own chip does that). With the window open, run.sh measures the same
# (VIDEO_CODEC=camera MJPEG_COUNTS=4 MJPEG_SIZES=1280x720 ...), the live view included.
#
#   bench/whole_program/camera_stream.sh   # BUILD_DIR (build), SECONDS_EACH (15), CAMERAS (4),
#                                          # SIZE (1280x720), ROUNDS (2), SKIP_BUILD (1: the
#                                          # binaries in BUILD_DIR as they are)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${BUILD_DIR:-build}"
[[ "$build" = /* ]] || build="$PWD/$build"
[ "${SKIP_BUILD:-0}" = 1 ] || cmake --build "$build" -j3 --target orvanta orvanta_vcam wp_marks >/dev/null
vcam="$build/tests/support/vcam/liborvanta_vcam.so"
marks="$build/bench/whole_program/wp_marks"
out="$build/camera_stream_bench"
seconds="${SECONDS_EACH:-15}" n="${CAMERAS:-4}" size="${SIZE:-1280x720}"
clk_tck="$(getconf CLK_TCK)"
rm -rf "$out" && mkdir -p "$out"
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
now() { date +%s.%N; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
encode_ms() { awk '$1 ~ /^video/ {s += $9} END {print s + 0}' "$@" 2>/dev/null || echo 0; }

# measure DIR PID...: CPU in % of one core over `seconds`, net of the cameras' own encoding
# (DIR/vcam-stats*); sets cpu.
measure() {
  local dir="$1" pid c0=0 c1=0 e0 e1 t0 t1
  shift
  sleep 3
  t0="$(now)"
  for pid in "$@"; do c0=$((c0 + $(cpu_ticks "$pid"))); done
  e0="$(encode_ms "$dir"/vcam-stats*)"
  sleep "$seconds"
  for pid in "$@"; do c1=$((c1 + $(cpu_ticks "$pid"))); done
  e1="$(encode_ms "$dir"/vcam-stats*)"
  t1="$(now)"
  cpu="$(calc "%.1f" "(($c1 - $c0) / $clk_tck - ($e1 - $e0) / 1000) / ($t1 - $t0) * 100")"
  cams="$(calc "%.1f" "($e1 - $e0) / 1000 / ($t1 - $t0) * 100")"
}

# Distinct camera frames a second in each file (marks read back), the lowest.
lowest_rate() {
  local f min=1e9 distinct duration
  for f in "$@"; do
    distinct="$("$marks" "$f" | awk '{print $13}')"
    duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")"
    min="$(calc "%.2f" "(${distinct:-0} / ${duration:-1} < $min) ? ${distinct:-0} / ${duration:-1} : $min")"
  done
  echo "$min"
}

ours() {
  local codec="$1" dir="$out/$2" devices="" i
  mkdir -p "$dir"
  for ((i = 0; i < n; i++)); do devices+="${devices:+,}$i:$size@30:mjpeg"; done
  printf '{"save_path": "%s", "video_codec": "%s", "max_record_minutes": 60}\n' \
    "$dir/recordings" "$codec" \
    >"$dir/settings.json"
  (cd "$dir" && LD_PRELOAD="$vcam" ORVANTA_VCAM="$devices" ORVANTA_VCAM_STATS="$dir/vcam-stats" \
    exec "$build/src/ui_main/orvanta" --headless --record) >"$dir/orvanta.log" 2>&1 &
  local pid=$!
  measure "$dir" "$pid"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  local bytes
  bytes="$(du -cb "$dir"/recordings/cam*.mp4 | tail -n 1 | cut -f1)"
  printf '| orvanta --headless, "%s" | %s %% | %s %% | %s | %.1f |\n' "$codec" "$cpu" "$cams" \
    "$(lowest_rate "$dir"/recordings/cam*.mp4)" "$(calc "%.1f" "$bytes / $n / ($seconds + 5) * 60 / 1e6")"
  ours_cpu="$cpu"
}

theirs() {
  local dir="$out/$1" i
  mkdir -p "$dir"
  local -a pids=()
  for ((i = 0; i < n; i++)); do
    LD_PRELOAD="$vcam" ORVANTA_VCAM="$i:$size@30:mjpeg" ORVANTA_VCAM_STATS="$dir/vcam-stats$i" \
      ffmpeg -nostdin -hide_banner -loglevel error -y -f v4l2 -i "/dev/video$i" -threads 1 \
      -c:v mpeg4 -q:v 6 -g 20 -r 20 -movflags frag_keyframe+empty_moov+default_base_moof \
      "$dir/video$i.mp4" >"$dir/ffmpeg$i.log" 2>&1 &
    pids+=($!)
  done
  measure "$dir" "${pids[@]}"
  local pid
  for pid in "${pids[@]}"; do kill -INT "$pid"; done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  local bytes
  bytes="$(du -cb "$dir"/video*.mp4 | tail -n 1 | cut -f1)"
  printf '| ffmpeg to MPEG-4 Part 2, %d processes | %s %% | %s %% | %s | %.1f |\n' "$n" "$cpu" "$cams" \
    "$(lowest_rate "$dir"/video*.mp4)" "$(calc "%.1f" "$bytes / $n / ($seconds + 3) * 60 / 1e6")"
  ff_cpu="$cpu"
}

echo "orvanta $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $n cameras $size MJPEG at 30 fps, $seconds s each"
echo
echo "| what records | CPU, % of one core | cameras' own CPU (taken off) | recorded fps/camera (lowest) | MB/cam-min |"
echo "|---|---|---|---|---|"
for ((round = 1; round <= ${ROUNDS:-2}; round++)); do
  ours camera "camera$round"
  camera_cpu="$ours_cpu"
  ours mpeg4 "mpeg4$round"
  theirs "ffmpeg$round"
  echo "| round $round: \"camera\" / ffmpeg | $(calc "%.2f" "$camera_cpu / ($ff_cpu > 0 ? $ff_cpu : 1)") | | | |"
done

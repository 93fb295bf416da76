#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Whole-program benchmark: the real orvanta binary with virtual cameras (tests/support/vcam)
# under a private X server, recording as a user would (a click on Start Recording, another
# on Stop Recording), measured from outside.
#
#   bench/whole_program/run.sh            # the full table: 1, 2, 4, 8 cameras at 640x480
#                                         # and 1280x720 YUYV, 2 and 4 at 1280x720 and
#                                         # 1920x1080 MJPEG, 30 fps, 20 s each, then the stall run
#
# Environment: BUILD_DIR (default build), RECORD_SECONDS (20), COUNTS ("1 2 4 8"),
# SIZES ("640x480 1280x720", YUYV; "" skips them), MJPEG_COUNTS ("2 4"), MJPEG_SIZES ("1280x720 1920x1080";
# "" skips them), UVC_COUNTS ("2 4": webcams with five modes, in their default mode and in
# their largest MJPEG mode; "" skips them), STALL (1: do the stall run, 0: skip it), WHOLE_PROGRAM_TOOLS (folder of
# wp_marks, wp_ping and wp_shown.so when built elsewhere than BUILD_DIR/bench/whole_program),
# VIEW_ONLY (1: no record clicks, only the live view is measured; the file columns read "-"),
# FFMPEG (1: beside each run, eight ffmpeg processes record the same cameras; 0: skip),
# BUSY_COUNTS ("6": cameras at BUSY_SIZE, 1280x720, recorded while another program keeps one
# core busy, for ours and ffmpeg alike; "" skips it), SKIP_BUILD (1: use the binaries in
# BUILD_DIR as they are), VIDEO_CODEC (mpeg4; h264: the program records H.264 through
# "video_codec" and ffmpeg encodes with libx264 at the program's preset, as below; camera:
# the program keeps MJPEG cameras' own JPEGs, and ffmpeg re-encodes them to MPEG-4 Part 2).
# BUILD_DIR may be absolute.
# Results and each run's files stay in BUILD_DIR/whole_program_bench.
#
# ffmpeg beside each run: one process per camera, started on the same virtual cameras (the
# same library preloaded, the same modes), for the same time, recording what a user would
# record instead of Orvanta:
#   ffmpeg -f v4l2 -i /dev/videoN -threads 1 -c:v mpeg4 -q:v 6 -g 20 -r 20
#          -movflags frag_keyframe+empty_moov+default_base_moof videoN.mp4
# or, with VIDEO_CODEC=h264, in place of "-c:v mpeg4 -q:v 6":
#   -c:v libx264 -preset veryfast -tune zerolatency -crf 23 -pix_fmt yuv420p -forced-idr 1
#   -x264-params scenecut=0
# measured as ours is (after the same 3 s start, CPU of all processes together over the same
# span, MJPEG cameras' own encoding subtracted), one after the other on the same machine, so
# that the ratio holds under whatever else the machine is doing.
#
# Columns (per-camera figures: mean over the healthy cameras, lowest in brackets):
#   shown fps     pictures each tile put on screen per second (wp_shown.so counts the calls
#                 of QLabel::setPixmap per label) between the two clicks
#   recorded fps  distinct camera frames in each camera's file (decoded, marks read back) /
#                 seconds between the two clicks
#   plays         seconds the file plays (ffprobe's duration) per second between the two
#                 clicks: 1.00 is real speed
#   longest gap   the longest jump in the device frame numbers read back from the recorded
#                 frames, in seconds of camera time (0.03 = no frame lost at 30 fps; files
#                 hold 20 frames a second, so 30 fps cameras show 0.07)
#   MB/cam-min    bytes of each camera's file per minute between the two clicks
#   CPU           process user+system time (/proc/PID/stat) / wall time, in % of one core,
#                 without the MJPEG cameras' own encoding (done in-process by the virtual
#                 cameras, on a webcam's chip in real life; ORVANTA_VCAM_STATS encode_ms)
#   peak memory   VmHWM (/proc/PID/status) just before the stop click
#   ping answer   longest time the window took to answer a _NET_WM_PING (wp_ping), the
#                 probe a desktop uses to call a window "not responding"
#   ffmpeg fps    distinct camera frames per second of each ffmpeg file (its duration)
#   ffmpeg CPU    the ffmpeg processes' CPU over the same span, in % of one core
#   cameras' own CPU  what the virtual MJPEG cameras spent drawing and compressing their
#                 frames inside our process (taken off CPU above, and off ffmpeg's alike)
#   CPU ratio     CPU / ffmpeg CPU
# The stall run: four cameras at 640x480, camera 1 stalls 15 s (from 2.5 s to 17.5 s into
# the recording).
set -euo pipefail

cd "$(dirname "$0")/../.."
root="$PWD"
build="${BUILD_DIR:-build}"
[[ "$build" = /* ]] || build="$root/$build"

if [ "${1:-}" != "--inside-x" ] && [ "${SKIP_BUILD:-0}" = 1 ]; then
  exec xvfb-run -a -s "-screen 0 1920x2200x24 -nolisten tcp" "$0" --inside-x
fi
if [ "${1:-}" != "--inside-x" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
  if [ -z "${WHOLE_PROGRAM_TOOLS:-}" ]; then
    cmake --build "$build" -j"$(nproc)" --target orvanta orvanta_vcam wp_marks wp_ping wp_shown
  else
    cmake --build "$build" -j"$(nproc)" --target orvanta orvanta_vcam
  fi
  # One private X server for all runs, tall enough for eight tiles (four rows).
  exec xvfb-run -a -s "-screen 0 1920x2200x24 -nolisten tcp" "$0" --inside-x
fi

program="$build/src/ui_main/orvanta"
vcam="$build/tests/support/vcam/liborvanta_vcam.so"
tools="${WHOLE_PROGRAM_TOOLS:-$build/bench/whole_program}"
out="$build/whole_program_bench"
record="${RECORD_SECONDS:-20}"
counts="${COUNTS:-1 2 4 8}"
sizes="${SIZES-640x480 1280x720}"
mjpeg_counts="${MJPEG_COUNTS:-2 4}"
mjpeg_sizes="${MJPEG_SIZES-1280x720 1920x1080}"
uvc_counts="${UVC_COUNTS-2 4}"
video_codec="${VIDEO_CODEC:-mpeg4}"
x264_preset="$(sed -n 's/.*RECORD_X264_PRESET = "\(.*\)";/\1/p' "$root/src/mp4/h264_encoder.h")"
if [ "$video_codec" = h264 ]; then
  ff_codec=(-c:v libx264 -preset "$x264_preset" -tune zerolatency -crf 23 -pix_fmt yuv420p
    -forced-idr 1 -x264-params scenecut=0)
else
  ff_codec=(-c:v mpeg4 -q:v 6)
fi
clk_tck="$(getconf CLK_TCK)"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$out/xdg-runtime"
rm -rf "$out"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

now() { date +%s.%N; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
encode_ms() { awk '$1 ~ /^video/ {s += $9} END {print s + 0}' "$1" 2>/dev/null || echo 0; }
# Pictures shown so far per label, one number a line, in the order labels first showed one.
shown_counts() { awk '$1 == "label" {print $4}' "$1" 2>/dev/null || true; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

# Clicks the leftmost button of the control row, where a user finds Start/Stop Recording.
click_record() {
  local wid="$1" X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove $((X + WIDTH / 6)) $((Y + HEIGHT - 24)) sleep 0.1 click 1
}

files_of() { ls "$1"/recordings/cam"$2"_*.mp4 2>/dev/null || true; }

# Another program keeping one core busy, for the runs that ask for it.
busy_pid=""
start_busy() { [ "$1" = 1 ] || return 0; (while :; do :; done) & busy_pid=$!; }
stop_busy() { [ -n "$busy_pid" ] || return 0; kill "$busy_pid"; wait "$busy_pid" 2>/dev/null || true; busy_pid=""; }

# ffmpeg_run NAME CAMERAS WIDTH HEIGHT FORMAT: sets ff_cpu, ff_rate, ff_min.
ffmpeg_run() {
  local name="$1" n="$2" w="$3" h="$4" format="$5"
  local dir="$out/$name/ffmpeg" i
  ff_cpu="-" ff_rate="-" ff_min="-"
  [ "${FFMPEG:-1}" = 1 ] || return 0
  mkdir -p "$dir"
  local -a pids=()
  for ((i = 0; i < n; i++)); do
    LD_PRELOAD="$vcam" ORVANTA_VCAM="$i:${w}x${h}@30:$format" ORVANTA_VCAM_STATS="$dir/vcam-stats$i" \
      ffmpeg -nostdin -hide_banner -loglevel error -y -f v4l2 -i "/dev/video$i" -threads 1 \
      "${ff_codec[@]}" -g 20 -r 20 -movflags frag_keyframe+empty_moov+default_base_moof \
      "$dir/video$i.mp4" >"$dir/ffmpeg$i.log" 2>&1 &
    pids+=($!)
  done
  sleep 3
  local t0 t1 cpu0=0 cpu1=0 enc0=0 enc1=0 pid
  t0="$(now)"
  for pid in "${pids[@]}"; do cpu0=$((cpu0 + $(cpu_ticks "$pid"))); done
  for ((i = 0; i < n; i++)); do enc0="$(calc "%.0f" "$enc0 + $(encode_ms "$dir/vcam-stats$i")")"; done
  sleep "$record"
  for pid in "${pids[@]}"; do cpu1=$((cpu1 + $(cpu_ticks "$pid"))); done
  for ((i = 0; i < n; i++)); do enc1="$(calc "%.0f" "$enc1 + $(encode_ms "$dir/vcam-stats$i")")"; done
  t1="$(now)"
  for pid in "${pids[@]}"; do kill -INT "$pid"; done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  ff_cpu="$(calc "%.0f" "(($cpu1 - $cpu0) / $clk_tck - ($enc1 - $enc0) / 1000) / ($t1 - $t0) * 100")"
  local sum=0 min=1e9 distinct duration rate
  for ((i = 0; i < n; i++)); do
    distinct="$("$tools/wp_marks" "$dir/video$i.mp4" | awk '{print $13}')"
    duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$dir/video$i.mp4")"
    rate="$(calc "%.2f" "${distinct:-0} / ${duration:-1}")"
    sum="$(calc "%.2f" "$sum + $rate")"
    min="$(calc "%.2f" "($rate < $min) ? $rate : $min")"
  done
  ff_rate="$(calc "%.1f" "$sum / $n")"
  ff_min="$(calc "%.1f" "$min")"
}

# run_one NAME CAMERAS WIDTH HEIGHT FORMAT STALLED_DEVICE(-1: none) [BUSY(1: a core kept busy)]
run_one() {
  local name="$1" n="$2" w="$3" h="$4" format="$5" stalled="$6" busy="${7:-0}"
  local dir="$out/$name" devices="" i
  mkdir -p "$dir/control"
  start_busy "$busy"
  if [ "${format%-*}" = uvc ]; then
    # Webcams with the usual five modes (uvc-default: in the default 640x480 YUYV; uvc-largest:
    # in 1920x1080 MJPEG, chosen as a user does, through the settings file).
    local modes=""
    for ((i = 0; i < n; i++)); do
      devices+="${devices:+,}$i:uvc"
      modes+="${modes:+, }\"${w}x${h}@30 MJPG\""
    done
    if [ "$format" = uvc-largest ]; then
      printf '{"video_codec": "%s", "camera_modes": [%s]}' "$video_codec" "$modes" >"$dir/settings.json"
    else
      printf '{"video_codec": "%s"}' "$video_codec" >"$dir/settings.json"
    fi
  else
    for ((i = 0; i < n; i++)); do devices+="${devices:+,}$i:${w}x${h}@30:$format"; done
    printf '{"video_codec": "%s"}' "$video_codec" >"$dir/settings.json"
  fi
  (cd "$dir" && LD_PRELOAD="$vcam:$tools/wp_shown.so" ORVANTA_VCAM="$devices" \
     ORVANTA_VCAM_CONTROL="$dir/control" ORVANTA_VCAM_STATS="$dir/vcam-stats" \
     WP_SHOWN_STATS="$dir/shown-stats" exec "$program") >"$dir/orvanta.log" 2>&1 &
  local pid=$!
  local wid
  wid="$(timeout 60 xdotool search --sync --onlyvisible --name '^Orvanta$' | head -n 1)"
  [ -n "$wid" ] || { echo "$name: no window" >&2; kill "$pid"; return 1; }
  sleep 3

  local view_only="${VIEW_ONLY:-0}"
  [ "$view_only" = 1 ] || click_record "$wid"
  local t0 cpu0 enc0
  t0="$(now)"
  cpu0="$(cpu_ticks "$pid")"
  enc0="$(encode_ms "$dir/vcam-stats")"
  local -a sh0=()
  mapfile -t sh0 < <(shown_counts "$dir/shown-stats")
  "$tools/wp_ping" "$wid" "$record" >"$dir/ping" 2>&1 &
  local ping_pid=$!
  for ((i = 0; i < 100; i++)); do
    [ "$view_only" = 1 ] && break
    [ "$(ls "$dir"/recordings/*.mp4 2>/dev/null | wc -l)" -ge "$n" ] && break
    sleep 0.1
  done

  if [ "$stalled" -ge 0 ]; then
    sleep 2.5
    touch "$dir/control/video$stalled.stall"
    sleep 15
    rm -f "$dir/control/video$stalled.stall"
    sleep "$(calc "%.1f" "$record - 17.5")"
  else
    sleep "$record"
  fi

  local hwm_kb cpu1 t1 enc1
  hwm_kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")"
  cpu1="$(cpu_ticks "$pid")"
  enc1="$(encode_ms "$dir/vcam-stats")"
  t1="$(now)"
  local -a sh1=()
  mapfile -t sh1 < <(shown_counts "$dir/shown-stats")
  [ "$view_only" = 1 ] || click_record "$wid"
  local t_stop
  t_stop="$(now)"
  wait "$ping_pid" || true

  # The stop click finishes the files; wait until ffprobe reads each one cleanly.
  local f ok
  for ((i = 0; i < 150; i++)); do
    [ "$view_only" = 1 ] && break
    ok=1
    for f in "$dir"/recordings/*.mp4; do
      [ -z "$(ffprobe -v error -i "$f" -show_entries stream=codec_name -of csv=p=0 2>&1 >/dev/null)" ] || ok=0
    done
    [ "$ok" = 1 ] && break
    sleep 0.2
  done
  kill -TERM "$pid"
  wait "$pid" || true
  # A stalled camera has no counterpart in the ffmpeg runs, nor (yet) a mode chosen among
  # several.
  ff_cpu="-" ff_rate="-" ff_min="-"
  [ "$stalled" -ge 0 ] || [ "${format%-*}" = uvc ] || ffmpeg_run "$name" "$n" "$w" "$h" "$format"
  stop_busy

  local span span_stats
  span="$(calc "%.3f" "$t_stop - $t0")"
  span_stats="$(calc "%.3f" "$t1 - $t0")"
  local rec_sum=0 rec_min=1e9 gap=0 healthy=0 files_bad=0 bytes_sum=0 plays_sum=0
  for ((i = 0; i < n; i++)); do
    [ "$view_only" = 1 ] && { healthy=$((healthy + 1)); continue; }
    local file distinct jump rate
    file="$(files_of "$dir" "$i" | head -n 1)"
    if [ -z "$file" ] || [ "$(files_of "$dir" "$i" | wc -l)" -ne 1 ]; then
      files_bad=$((files_bad + 1)); continue
    fi
    [ -z "$(ffprobe -v error -i "$file" -show_entries stream=codec_name -of csv=p=0 2>&1 >/dev/null)" ] ||
      files_bad=$((files_bad + 1))
    read -r jump distinct < <("$tools/wp_marks" "$file" | awk '{print $11, $13}')
    [ "$i" -eq "$stalled" ] && continue  # the stalled camera is not a healthy one
    healthy=$((healthy + 1))
    rate="$(calc "%.2f" "$distinct / $span")"
    bytes_sum="$(calc "%.0f" "$bytes_sum + $(stat -c %s "$file")")"
    plays_sum="$(calc "%.4f" "$plays_sum + $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file") / $span")"
    rec_sum="$(calc "%.2f" "$rec_sum + $rate")"
    rec_min="$(calc "%.2f" "($rate < $rec_min) ? $rate : $rec_min")"
    gap="$(calc "%d" "($jump > $gap) ? $jump : $gap")"
  done
  # Shown pictures per tile; the stalled tile (label order is the order tiles first showed a
  # picture, which need not be the device order) is left out as the lowest one.
  local -a rates=()
  for ((i = 0; i < ${#sh1[@]}; i++)); do
    rates+=("$(calc "%.2f" "(${sh1[$i]} - ${sh0[$i]:-0}) / $span_stats")")
  done
  local shown_mean shown_min
  read -r shown_mean shown_min < <(printf '%s\n' "${rates[@]}" | sort -g |
    awk -v skip="$([ "$stalled" -ge 0 ] && echo 1 || echo 0)" \
      'NR > skip {s += $1; c++; if (min == "" || $1 < min) min = $1} END {printf "%.1f %.1f\n", c ? s / c : 0, min}')
  local cpu mem ping
  cpu="$(calc "%.0f" "(($cpu1 - $cpu0) / $clk_tck - ($enc1 - $enc0) / 1000) / $span_stats * 100")"
  local cams_cpu
  cams_cpu="$(calc "%.0f" "($enc1 - $enc0) / 1000 / $span_stats * 100")"
  mem="$(calc "%.0f" "$hwm_kb / 1024")"
  ping="$(awk '{print $6}' "$dir/ping" 2>/dev/null || echo "?")"
  local recorded plays gap_text size_text files_text
  if [ "$view_only" = 1 ]; then
    recorded="-" plays="-" gap_text="-" size_text="-" files_text="-"
  else
    recorded="$(calc "%.1f" "$rec_sum / $healthy") ($(calc "%.1f" "$rec_min"))"
    plays="$(calc "%.2f" "$plays_sum / $healthy")"
    size_text="$(calc "%.1f" "$bytes_sum / $healthy / $span * 60 / 1e6")"
    gap_text="$(calc "%.2f" "$gap / 30") s"
    files_text="$([ "$files_bad" -eq 0 ] && echo "all clean" || echo "$files_bad bad")"
  fi
  local kind ratio="-"
  kind="$([ "$stalled" -ge 0 ] && echo "stall: cam $stalled 15 s" || { [ "$view_only" = 1 ] && echo "view only" || echo "normal"; })"
  [ "$busy" = 1 ] && kind="$kind, one core busy"
  [ "$ff_cpu" = "-" ] || ratio="$(calc "%.2f" "$cpu / ($ff_cpu > 0 ? $ff_cpu : 1)")"
  printf '| %s | %d | %s %s | %s (%s) | %s | %s | %s | %s | %s | %s %% | %s %% | %s | %s | %s MB | %.0f ms | %s |\n' \
    "$kind" "$n" "${w}x${h}" "$(echo "$format" | tr a-z A-Z)" "$shown_mean" "$shown_min" \
    "$recorded" "$([ "$ff_rate" = "-" ] && echo "-" || echo "$ff_rate ($ff_min)")" \
    "$plays" "$gap_text" "$size_text" "$cpu" "$cams_cpu" "$([ "$ff_cpu" = "-" ] && echo "-" || echo "$ff_cpu %")" \
    "$ratio" "$mem" "${ping:-0}" "$files_text"
}

echo "orvanta $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?') (binaries of $build), $(nproc) cores," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), record ${record} s, 30 fps cameras," \
  "codec $video_codec$([ "$video_codec" = h264 ] && echo " (libx264 $x264_preset)")"
echo
echo "| run | cameras | mode | shown fps/tile (min) | recorded fps/camera (min) | ffmpeg fps (min) | plays | longest gap | MB/cam-min | CPU | cameras' own CPU | ffmpeg CPU | CPU ratio | peak memory | ping answer | files |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for size in $sizes; do
  for n in $counts; do
    run_one "n${n}_${size}" "$n" "${size%x*}" "${size#*x}" yuyv -1
  done
done
for size in $mjpeg_sizes; do
  for n in $mjpeg_counts; do
    run_one "n${n}_${size}_mjpeg" "$n" "${size%x*}" "${size#*x}" mjpeg -1
  done
done
for n in ${BUSY_COUNTS-6}; do
  size="${BUSY_SIZE:-1280x720}"
  run_one "busy_n${n}_${size}" "$n" "${size%x*}" "${size#*x}" yuyv -1 1
done
for n in $uvc_counts; do
  run_one "n${n}_uvc_default" "$n" 640 480 uvc-default -1
  run_one "n${n}_uvc_largest" "$n" 1920 1080 uvc-largest -1
done
if [ "${STALL:-1}" = 1 ]; then
  run_one "stall" 4 640 480 yuyv 1
  echo
  echo "Stall run: rates and gap over the three healthy cameras; longest single select() on" \
    "a virtual camera inside the program: $(awk '$1 ~ /^video/ {if ($7 > m) m = $7} END {printf "%.2f s", m / 1000}' "$out/stall/vcam-stats")."
fi

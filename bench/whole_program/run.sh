#!/usr/bin/env bash
# Whole-program benchmark: the real orvanta binary with virtual cameras (tests/support/vcam)
# under a private X server, recording as a user would (a click on Start Recording, another
# on Stop Recording), measured from outside.
#
#   bench/whole_program/run.sh            # the full table: 1, 2, 4, 8 cameras at 640x480
#                                         # and 1280x720, 30 fps, 20 s each, then the stall run
#
# Environment: BUILD_DIR (default build), RECORD_SECONDS (20), COUNTS ("1 2 4 8"),
# SIZES ("640x480 1280x720"), STALL (1: do the stall run, 0: skip it), WHOLE_PROGRAM_TOOLS
# (folder of wp_marks and wp_ping when built elsewhere than BUILD_DIR/bench/whole_program).
# Results and each run's files stay in BUILD_DIR/whole_program_bench.
#
# Columns:
#   recorded fps  frames in each camera's file (decoded) / seconds between the two clicks;
#                 mean over the cameras (lowest camera in brackets)
#   shown fps     frames each tile's pump got from its device (ORVANTA_VCAM_STATS) per second
#                 over the same span; every frame read is shown
#   plays         seconds the file plays (ffprobe's duration) per second between the two
#                 clicks: 1.00 is real speed; mean over the cameras
#   longest gap   the longest jump in the device frame numbers read back from the recorded
#                 frames, in seconds of camera time (0.03 = no frame lost at 30 fps; files
#                 hold 20 frames a second, so 30 fps cameras show 0.07)
#   MB/cam-min    bytes of each camera's file per minute between the two clicks, mean
#   CPU           process user+system time (/proc/PID/stat) / wall time, in % of one core
#   peak memory   VmHWM (/proc/PID/status) just before the stop click
#   no answer     longest time the window took to answer a _NET_WM_PING (wp_ping), the
#                 probe a desktop uses to call a window "not responding"
# The stall run: four cameras at 640x480, camera 1 stalls 15 s (from 2.5 s to 17.5 s into
# the recording); OpenCV's own select timeout is left at its default (10 s), as users get it.
set -euo pipefail

cd "$(dirname "$0")/../.."
root="$PWD"
build="$root/${BUILD_DIR:-build}"

if [ "${1:-}" != "--inside-x" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
  if [ -z "${WHOLE_PROGRAM_TOOLS:-}" ]; then
    cmake --build "$build" -j"$(nproc)" --target orvanta orvanta_vcam wp_marks wp_ping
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
sizes="${SIZES:-640x480 1280x720}"
clk_tck="$(getconf CLK_TCK)"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$out/xdg-runtime"
rm -rf "$out"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

now() { date +%s.%N; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
dequeued() { awk -v d="video$2" '$1 == d {print $3}' "$1" 2>/dev/null || echo 0; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

# Clicks the leftmost button of the control row, where a user finds Start/Stop Recording.
click_record() {
  local wid="$1" X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove $((X + WIDTH / 6)) $((Y + HEIGHT - 24)) sleep 0.1 click 1
}

files_of() { ls "$1"/recordings/cam"$2"_*.mp4 2>/dev/null || true; }

# run_one NAME CAMERAS WIDTH HEIGHT STALLED_DEVICE(-1: none)
run_one() {
  local name="$1" n="$2" w="$3" h="$4" stalled="$5"
  local dir="$out/$name" devices="" i
  mkdir -p "$dir/control"
  for ((i = 0; i < n; i++)); do devices+="${devices:+,}$i:${w}x${h}@30"; done
  (cd "$dir" && LD_PRELOAD="$vcam" ORVANTA_VCAM="$devices" ORVANTA_VCAM_CONTROL="$dir/control" \
     ORVANTA_VCAM_STATS="$dir/vcam-stats" exec "$program") >"$dir/orvanta.log" 2>&1 &
  local pid=$!
  local wid
  wid="$(timeout 60 xdotool search --sync --onlyvisible --name '^Orvanta$' | head -n 1)"
  [ -n "$wid" ] || { echo "$name: no window" >&2; kill "$pid"; return 1; }
  sleep 3

  click_record "$wid"
  local t0 cpu0
  t0="$(now)"
  cpu0="$(cpu_ticks "$pid")"
  local -a dq0=()
  for ((i = 0; i < n; i++)); do dq0+=("$(dequeued "$dir/vcam-stats" "$i")"); done
  "$tools/wp_ping" "$wid" "$record" >"$dir/ping" 2>&1 &
  local ping_pid=$!
  for ((i = 0; i < 100; i++)); do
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

  local hwm_kb cpu1 t1
  hwm_kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")"
  cpu1="$(cpu_ticks "$pid")"
  t1="$(now)"
  local -a dq1=()
  for ((i = 0; i < n; i++)); do dq1+=("$(dequeued "$dir/vcam-stats" "$i")"); done
  click_record "$wid"
  local t_stop
  t_stop="$(now)"
  wait "$ping_pid" || true

  # The stop click finishes the files; wait until ffprobe reads each one cleanly.
  local f ok
  for ((i = 0; i < 150; i++)); do
    ok=1
    for f in "$dir"/recordings/*.mp4; do
      [ -z "$(ffprobe -v error -i "$f" -show_entries stream=codec_name -of csv=p=0 2>&1 >/dev/null)" ] || ok=0
    done
    [ "$ok" = 1 ] && break
    sleep 0.2
  done
  kill -TERM "$pid"
  wait "$pid" || true

  local span span_stats
  span="$(calc "%.3f" "$t_stop - $t0")"
  span_stats="$(calc "%.3f" "$t1 - $t0")"
  local rec_sum=0 rec_min=1e9 shown_sum=0 gap=0 healthy=0 files_bad=0 bytes_sum=0 plays_sum=0
  for ((i = 0; i < n; i++)); do
    local file frames jump rate shown
    file="$(files_of "$dir" "$i" | head -n 1)"
    if [ -z "$file" ] || [ "$(files_of "$dir" "$i" | wc -l)" -ne 1 ]; then
      files_bad=$((files_bad + 1)); continue
    fi
    [ -z "$(ffprobe -v error -i "$file" -show_entries stream=codec_name -of csv=p=0 2>&1 >/dev/null)" ] ||
      files_bad=$((files_bad + 1))
    read -r frames jump < <("$tools/wp_marks" "$file" | awk '{print $3, $11}')
    shown="$(calc "%.2f" "(${dq1[$i]} - ${dq0[$i]}) / $span_stats")"
    [ "$i" -eq "$stalled" ] && continue  # the stalled camera is not a healthy one
    healthy=$((healthy + 1))
    rate="$(calc "%.2f" "$frames / $span")"
    bytes_sum="$(calc "%.0f" "$bytes_sum + $(stat -c %s "$file")")"
    plays_sum="$(calc "%.4f" "$plays_sum + $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file") / $span")"
    rec_sum="$(calc "%.2f" "$rec_sum + $rate")"
    rec_min="$(calc "%.2f" "($rate < $rec_min) ? $rate : $rec_min")"
    shown_sum="$(calc "%.2f" "$shown_sum + $shown")"
    gap="$(calc "%d" "($jump > $gap) ? $jump : $gap")"
  done
  local cpu mem noanswer
  cpu="$(calc "%.0f" "($cpu1 - $cpu0) / $clk_tck / $span_stats * 100")"
  mem="$(calc "%.0f" "$hwm_kb / 1024")"
  noanswer="$(awk '{print $6}' "$dir/ping" 2>/dev/null || echo "?")"
  printf '| %s | %d | %s | %.1f (%.1f) | %.2f | %.1f | %.2f s | %.1f | %s %% | %s MB | %.2f s | %s |\n' \
    "$([ "$stalled" -ge 0 ] && echo "stall: cam $stalled 15 s" || echo "normal")" \
    "$n" "${w}x${h}" "$(calc "%.2f" "$rec_sum / $healthy")" "$rec_min" \
    "$(calc "%.3f" "$plays_sum / $healthy")" \
    "$(calc "%.2f" "$shown_sum / $healthy")" "$(calc "%.3f" "$gap / 30")" \
    "$(calc "%.2f" "$bytes_sum / $healthy / $span * 60 / 1e6")" "$cpu" "$mem" \
    "$(calc "%.3f" "${noanswer:-0} / 1000")" \
    "$([ "$files_bad" -eq 0 ] && echo "all clean" || echo "$files_bad bad")"
}

echo "orvanta $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), record ${record} s, 30 fps cameras"
echo
echo "| run | cameras | size | recorded fps/camera (min) | plays | shown fps/tile | longest gap | MB/cam-min | CPU | peak memory | window no answer | files |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for size in $sizes; do
  for n in $counts; do
    run_one "n${n}_${size}" "$n" "${size%x*}" "${size#*x}" -1
  done
done
if [ "${STALL:-1}" = 1 ]; then
  run_one "stall" 4 640 480 1
  echo
  echo "Stall run: rates and gap over the three healthy cameras; longest single select() on" \
    "a virtual camera inside the program: $(awk '$1 ~ /^video/ {if ($7 > m) m = $7} END {printf "%.2f s", m / 1000}' "$out/stall/vcam-stats")."
fi

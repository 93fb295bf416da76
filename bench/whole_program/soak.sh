#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Soak run: the real orvanta binary records virtual cameras (tests/support/vcam) with 1-minute
# chunks, and its resident memory, open descriptors and threads are sampled once a minute,
# half a minute after each rollover. A program that keeps something per chunk grows row by
# row; one that does not levels off. Each row also gives the free space left, and how many
# distinct pictures a second the chunk just finished holds (camera 0's, decoded again).
#
#   bench/whole_program/soak.sh                  # 4 cameras, 640x480 YUYV, 15 minutes
#   HEADLESS=1 SESSION_MINUTES=5 DISK_MB=400 KEEP_FREE_MB=100 MINUTES=30 \
#     bench/whole_program/soak.sh                # unattended: continuous, onto a small disk
#
# Environment: BUILD_DIR (default build), CAMERAS (4), SIZE (640x480), FORMAT (YUYV),
# MINUTES (15); HEADLESS=1 runs `--headless --record` without any display, else the window
# under a private X server; SESSION_MINUTES makes sessions that long, recorded continuously;
# DISK_MB records onto a tmpfs of that size (needs root), KEEP_FREE_MB keeps that much of it
# free. The run's folder stays in BUILD_DIR/soak.
set -euo pipefail

cd "$(dirname "$0")/../.."
root="$PWD"
build="${BUILD_DIR:-build}"
[[ "$build" = /* ]] || build="$root/$build"
if [ "${1:-}" != "--inside-x" ]; then
  cmake --build "$build" --target orvanta orvanta_vcam >/dev/null
  command -v xdotool >/dev/null || bash scripts/install-deps.sh
  [ "${HEADLESS:-0}" = 1 ] || exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" "$0" --inside-x
fi

cameras="${CAMERAS:-4}" size="${SIZE:-640x480}" format="${FORMAT:-YUYV}" minutes="${MINUTES:-15}"
dir="$build/soak"
if mountpoint -q "$dir/disk" 2>/dev/null; then umount "$dir/disk"; fi
rm -rf "$dir"
mkdir -p "$dir/disk"
if [ -n "${DISK_MB:-}" ]; then
  mount -t tmpfs -o "size=${DISK_MB}m" orvanta-soak "$dir/disk"
fi
folder="$dir/disk/recordings"
if [ -n "${SESSION_MINUTES:-}" ]; then
  session="\"max_record_minutes\": $SESSION_MINUTES, \"record_continuously\": true"
else
  session="\"max_record_minutes\": $((minutes + 5))"
fi
printf '{"save_path": "%s", "record_chunk_minutes": 1, %s, "keep_free_mb": %d}\n' \
  "$folder" "$session" "${KEEP_FREE_MB:-0}" >"$dir/settings.json"
devices=""
for ((i = 0; i < cameras; i++)); do devices+="${devices:+,}$i:$size@30:$format"; done

args=()
[ "${HEADLESS:-0}" = 1 ] && args=(--headless --record)
(cd "$dir" && LD_PRELOAD="$build/tests/support/vcam/liborvanta_vcam.so" ORVANTA_VCAM="$devices" \
  exec "$build/src/ui_main/orvanta" "${args[@]}") >"$dir/orvanta.log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if mountpoint -q "$dir/disk"; then umount "$dir/disk"; fi
}
trap cleanup EXIT
if [ "${HEADLESS:-0}" != 1 ]; then
  wid="$(timeout 60 xdotool search --sync --onlyvisible --name '^Orvanta$' | head -n 1)"
  sleep 3
  # The leftmost button of the control row: Start Recording.
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove $((X + WIDTH / 6)) $((Y + HEIGHT - 24)) sleep 0.1 click 1
fi

# Distinct pictures a second in camera 0's newest finished chunk: frames that differ from the
# one before, over the file's length.
pictures_per_second() {
  local file
  file="$(find "$folder" -maxdepth 1 -name 'cam0_*.mp4' -printf '%f\n' 2>/dev/null | sort |
    tail -n 2 | head -n 1)"
  [ -n "$file" ] || { echo "-"; return; }
  ffmpeg -nostdin -v error -i "$folder/$file" -vf mpdecimate=hi=1:lo=1:frac=0 -f null - \
    -progress pipe:1 2>/dev/null |
    awk -F= -v f="$folder/$file" '/^frame=/ {n = $2} END {
      cmd = "ffprobe -v error -show_entries format=duration -of csv=p=0 \"" f "\""
      cmd | getline d; if (d > 0) printf "%.1f", n / d; else print "-" }'
}

sample() {
  local rss fds threads free
  rss="$(awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")"
  fds="$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 | wc -l)"
  threads="$(awk '/^Threads/ {print $2}' "/proc/$pid/status")"
  free="$(df -B1M --output=avail "$dir/disk" | tail -n 1 | tr -d ' ')"
  printf '| %s | %s MB | %s | %s | %s | %s MB | %s |\n' "$1" "$rss" "$fds" "$threads" \
    "$(find "$folder" -maxdepth 1 -name 'cam*.mp4' 2>/dev/null | wc -l)" "$free" \
    "$(pictures_per_second)"
}

# The lowest free space seen, sampled every second.
(
  low=""
  while kill -0 "$pid" 2>/dev/null; do
    now="$(df -B1 --output=avail "$dir/disk" | tail -n 1 | tr -d ' ')"
    if [ -z "$low" ] || [ "$now" -lt "$low" ]; then low="$now"; echo "$low" >"$dir/lowest"; fi
    sleep 1
  done
) &

echo "$cameras cameras, $size $format, 1-minute chunks${SESSION_MINUTES:+, continuous $SESSION_MINUTES-minute sessions}${DISK_MB:+, a $DISK_MB MB disk}${KEEP_FREE_MB:+ keeping $KEEP_FREE_MB MB free}"
echo "| minute | resident memory | descriptors | threads | files | free | pictures/s (cam0) |"
echo "|---|---|---|---|---|---|---|"
sleep 30
sample 0.5
for ((m = 1; m <= minutes; m++)); do
  sleep 60
  sample "$m.5"
done
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
echo "deleted: $(grep -c ': deleted ' "$dir/orvanta.log" || true) files;" \
  "recording failures: $(grep -c 'Recording failed' "$dir/orvanta.log" || true);" \
  "lowest free space, sampled every second: $(awk '{printf "%.1f MB", $1 / 1e6}' "$dir/lowest")"

#!/usr/bin/env bash
# Soak run: the real orvanta binary records virtual cameras (tests/support/vcam) under a private
# X server with 1-minute chunks, and its resident memory, open descriptors and threads are
# sampled once a minute, just before each rollover. A program that keeps something per chunk
# grows row by row; one that does not levels off.
#
#   bench/whole_program/soak.sh                  # 4 cameras, 640x480 YUYV, 15 minutes
#
# Environment: BUILD_DIR (default build), CAMERAS (4), SIZE (640x480), FORMAT (YUYV),
# MINUTES (15). The run's folder stays in BUILD_DIR/soak.
set -euo pipefail

cd "$(dirname "$0")/../.."
root="$PWD"
build="${BUILD_DIR:-build}"
[[ "$build" = /* ]] || build="$root/$build"
if [ "${1:-}" != "--inside-x" ]; then
  cmake --build "$build" --target orvanta orvanta_vcam >/dev/null
  command -v xdotool >/dev/null || bash scripts/install-deps.sh
  exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" "$0" --inside-x
fi

cameras="${CAMERAS:-4}" size="${SIZE:-640x480}" format="${FORMAT:-YUYV}" minutes="${MINUTES:-15}"
dir="$build/soak"
rm -rf "$dir"
mkdir -p "$dir"
printf '{"record_chunk_minutes": 1, "max_record_minutes": %d}\n' $((minutes + 5)) >"$dir/settings.json"
devices=""
for ((i = 0; i < cameras; i++)); do devices+="${devices:+,}$i:$size@30:$format"; done

(cd "$dir" && LD_PRELOAD="$build/tests/support/vcam/liborvanta_vcam.so" ORVANTA_VCAM="$devices" \
  exec "$build/src/ui_main/orvanta") >"$dir/orvanta.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
wid="$(timeout 60 xdotool search --sync --onlyvisible --name '^Orvanta$' | head -n 1)"
sleep 3
# The leftmost button of the control row: Start Recording.
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + WIDTH / 6)) $((Y + HEIGHT - 24)) sleep 0.1 click 1

sample() {
  local rss fds threads
  rss="$(awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")"
  fds="$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 | wc -l)"
  threads="$(awk '/^Threads/ {print $2}' "/proc/$pid/status")"
  printf '| %s | %s MB | %s | %s | %s |\n' "$1" "$rss" "$fds" "$threads" \
    "$(find "$dir/recordings" -name 'cam*.mp4' 2>/dev/null | wc -l)"
}

echo "$cameras cameras, $size $format, 1-minute chunks"
echo "| minute | resident memory | descriptors | threads | files |"
echo "|---|---|---|---|---|"
sleep 30
sample 0.5
for ((m = 1; m <= minutes; m++)); do
  sleep 60
  sample "$m.5"
done
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
trap - EXIT

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Tries Orvanta without a camera: builds the program and the virtual cameras, then starts it with
# four virtual webcams (the LD_PRELOAD library of tests/support/vcam) in a scratch folder,
# build/try-it, where its settings (config/orvanta) and recordings (videos/Orvanta) stay out
# of the repository and out of your own folders.
#
#   ./scripts/try-it.sh                    # on a desktop: the window opens; close it to end
#   ./scripts/try-it.sh --screenshot FILE  # no desktop needed: runs it under xvfb-run,
#                                          # saves a PNG of the window after a few seconds
#     --screen 1366x768                    #   the virtual screen's size (1600x1200)
#     --window 1300x700                    #   resizes the window first, as a user would
#     --keys F11                           #   then presses these keys (xdotool's names)
#   ./scripts/try-it.sh [...] -- --record  # what follows -- goes to the program
#
# Without a display (no DISPLAY or WAYLAND_DISPLAY) it takes the screenshot path and saves
# build/try-it/screenshot.png. ORVANTA_VCAM overrides the cameras and ORVANTA_VCAM_NOISE=0
# takes the sensor noise out (a far smaller PNG; see tests/support/vcam/README.md); files in
# build/try-it/vcam-control stall or unplug the cameras.
set -euo pipefail

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; }

screenshot=""
screen_size="1600x1200"
window_size=""
keys=""
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) [ $# -ge 2 ] || { usage >&2; exit 2; }; screenshot="$2"; shift 2 ;;
    --screenshot=*) screenshot="${1#*=}"; shift ;;
    --screen) [ $# -ge 2 ] || { usage >&2; exit 2; }; screen_size="$2"; shift 2 ;;
    --window) [ $# -ge 2 ] || { usage >&2; exit 2; }; window_size="$2"; shift 2 ;;
    --keys) [ $# -ge 2 ] || { usage >&2; exit 2; }; keys="$2"; shift 2 ;;
    --) shift; break ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done
# The screenshot path is relative to where the user stands, not to the repository.
if [ -n "$screenshot" ]; then
  case "$screenshot" in /*) ;; *) screenshot="$PWD/$screenshot" ;; esac
fi

cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/build.sh orvanta orvanta_vcam
build="$root/${BUILD_DIR:-build}"
program="$build/src/ui_main/orvanta"
vcam="$build/tests/support/vcam/liborvanta_vcam.so"
for f in "$program" "$vcam"; do
  [ -e "$f" ] || { echo "missing after the build: $f" >&2; exit 1; }
done

scratch="$build/try-it"
mkdir -p "$scratch/vcam-control"
export LD_PRELOAD="$vcam${LD_PRELOAD:+:$LD_PRELOAD}"
export ORVANTA_VCAM="${ORVANTA_VCAM:-0:uvc,1:meta,2:uvc,3:meta,4:uvc,5:meta,6:uvc,7:meta}"
export ORVANTA_VCAM_CONTROL="$scratch/vcam-control"
# The configuration and videos folders it keeps its settings and recordings in (a
# settings.json in build/try-it wins, as in any working directory) are in the scratch folder
# too, never the user's own.
mkdir -p "$scratch/config"
export XDG_CONFIG_HOME="$scratch/config"
[ -e "$scratch/config/user-dirs.dirs" ] ||
  echo "XDG_VIDEOS_DIR=\"$scratch/videos\"" > "$scratch/config/user-dirs.dirs"
cd "$scratch"

if [ -z "$screenshot" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Orvanta with virtual cameras $ORVANTA_VCAM; settings and recordings in $scratch"
  exec "$program" "$@"
fi

if [ -z "$screenshot" ]; then
  screenshot="$scratch/screenshot.png"
  echo "No display here: running Orvanta under xvfb-run and saving a screenshot instead."
fi
mkdir -p "$(dirname "$screenshot")"

# Inside the virtual X server: start the program, wait for its window and for a few
# seconds of pictures, save the window as PNG, then end the program as a desktop would.
inner='
  set -u
  program=$1 shot=$2 size=$3 keys=$4
  shift 4
  "$program" "$@" & pid=$!
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name "^Orvanta$" | head -n 1)
  if [ -z "$wid" ]; then echo "the Orvanta window did not appear" >&2; kill $pid; exit 1; fi
  if [ -n "$size" ]; then xdotool windowsize "$wid" "${size%x*}" "${size#*x}"; fi
  if [ -n "$keys" ]; then sleep 1; xdotool windowfocus --sync "$wid" key --delay 200 $keys; fi
  sleep "${TRY_IT_WAIT:-4}"
  import -window "$wid" "png:$shot"
  kill -TERM $pid
  wait $pid
'
unset WAYLAND_DISPLAY
mkdir -p -m 700 "$scratch/xdg-runtime"
export XDG_RUNTIME_DIR="$scratch/xdg-runtime"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen_size}x24 -nolisten tcp" \
  bash -c "$inner" try-it "$program" "$screenshot" "$window_size" "$keys" "$@"
echo "Screenshot saved: $screenshot"

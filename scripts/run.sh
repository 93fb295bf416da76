#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the program (only it: the tests and benchmarks wait for scripts/test.sh) and starts
# Orvanta in the repository's root, where it keeps settings.json and recordings/. Arguments go
# to the program (./scripts/run.sh --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."

# Without a display the window cannot open: say so, and what works instead, before a build.
needs_display=1
for arg in "$@"; do
  case "$arg" in
    --headless|--help|-h|--version|-v|-platform|--platform) needs_display=0 ;;
  esac
done
if [ "$needs_display" = 1 ] && [ "$(uname -s)" = Linux ] &&
   [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'TEXT'
No display here (DISPLAY and WAYLAND_DISPLAY are not set), so Orvanta's window cannot open.
Start it from a desktop session, or without one:
  ./scripts/try-it.sh --screenshot shot.png   # runs it on a virtual screen and saves a picture
  ./scripts/run.sh --headless --record        # records every camera without a window
TEXT
  exit 1
fi

bash scripts/build.sh orvanta
exec "${BUILD_DIR:-build}/src/ui_main/orvanta" "$@"

#!/usr/bin/env bash
# Builds what is missing and starts Orvanta in the current working directory's project root
# (settings.json and recordings/ live there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec "${BUILD_DIR:-build}/src/ui_main/orvanta" "$@"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages that building, running and testing Orvanta need, if any is
# missing. Safe to run again: it does nothing when everything is there. With
# --windows-check: the MinGW-w64 cross compiler that CI checks the Windows branches with; with
# --clang: clang with its sanitizer runtimes and libFuzzer.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format ccache git
  qtbase5-dev libopencv-dev nlohmann-json3-dev libx11-dev libjpeg62-turbo-dev libturbojpeg0-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libmosquitto-dev  # the web hook and MQTT destinations of events
  mosquitto openssl python3  # the events tests' own broker, test certificates, https receiver
  dbus-daemon  # the desktop notifications' tests' own session bus
  file desktop-file-utils appstream dpkg-dev systemd lintian man-db groff-base  # the package as shipped
  ffmpeg xvfb xauth imagemagick xdotool fonts-dejavu-core fonts-symbola
  chromium  # the exports played in a browser (tests/export/browser_play_test.cpp)
  fonts-droid-fallback  # Chinese, Japanese and Korean letters in burned-in captions
)

# CI also compiles the core library for Windows (scripts/check-windows-syntax.sh); the
# sanitizer builds and the fuzzer are built with clang (scripts/test-sanitized.sh, fuzz.sh);
# llvm brings llvm-symbolizer, without which the sanitizers name no function and the
# ThreadSanitizer suppressions that go by a function's name (tests/tsan.supp) match nothing;
# libc6-dbg gives it the C library's own function names (tzset_internal, which that file names,
# is not exported: without its symbols a fresh machine's report has only addresses).
case "${1:-}" in
  --windows-check) packages=(g++-mingw-w64-x86-64 dpkg-dev) ;;
  --clang) packages=(clang libclang-rt-dev llvm libc6-dbg) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

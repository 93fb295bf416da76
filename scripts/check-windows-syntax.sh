#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Compiles the core library's sources for Windows with MinGW-w64 (syntax and types only, no
# object files), against the same OpenCV, FFmpeg, JSON and Qt headers as the Linux build, so
# that every POSIX call stays behind its Windows branch. Installs those headers and the cross
# compiler when they are missing (scripts/install-deps.sh, then with --windows-check).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/install-deps.sh --windows-check
cxx=x86_64-w64-mingw32-g++-posix  # the posix thread model: std::thread and std::mutex

# The Linux headers of those libraries, and nothing else from /usr/include: the C library's
# own headers must be MinGW's. Headers that are the same on every platform are found through
# links in a folder of their own, searched after MinGW's.
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
overlay=$(mktemp -d)
trap 'rm -rf "$overlay"' EXIT
mkdir -p "$overlay/common" "$overlay/arch"
for dir in /usr/include/opencv4/opencv2 /usr/include/nlohmann \
  /usr/include/"$arch"/libavcodec /usr/include/"$arch"/libavformat \
  /usr/include/"$arch"/libavutil /usr/include/"$arch"/libswscale; do
  ln -s "$dir" "$overlay/common/"
done
# OpenCV's list of built modules sits apart from its other headers.
ln -s /usr/include/"$arch"/opencv4/opencv2 "$overlay/arch/opencv2"
qt=/usr/include/"$arch"/qt5

# Every source of the core: all of src/ but the widgets' folders.
mapfile -t sources < <(git ls-files 'src/*.cpp' ':!src/ui_*' ':!src/camera_manager/v4l2_capture.cpp')
# (V4L2 capture is built on Linux only, as src/camera_manager/CMakeLists.txt says.)
# One compiler per core: each source is a process of its own, and most of the time goes into
# parsing the same library headers again.
export cxx overlay qt
if printf '%s\0' "${sources[@]}" | xargs -0 -P "$(nproc)" -n 1 sh -c '
  "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Wshadow -Werror -Isrc \
    -idirafter "$overlay/common" -idirafter "$overlay/arch" \
    -idirafter "$qt" -idirafter "$qt/QtCore" -idirafter "$qt/QtGui" "$1"
' sh; then
  echo "Windows (MinGW-w64): ${#sources[@]} core sources compile"
else
  exit 1
fi

// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_mode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace orvanta {

namespace {

// 30 => "30", 7.5 => "7.5", 29.97 => "29.97".
std::string rate_text(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", fps);
  // The point stops the stripping, so "30.00" shrinks to "30." and keeps the zero of 30; the point
  // itself goes next.
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Half of the last digit rate_text writes: 29.97003 saved as "29.97" still equals the device's own
// rate when read back.
bool same_rate(double a, double b) { return std::fabs(a - b) < 0.005; }

}  // namespace

bool CameraMode::operator==(const CameraMode& other) const {
  return width == other.width && height == other.height && same_rate(fps, other.fps) &&
         format == other.format;
}

std::string mode_text(const CameraMode& mode) {
  return std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
         rate_text(mode.fps) + " " + mode.format;
}

std::optional<CameraMode> parse_mode(const std::string& text) {
  int width = 0, height = 0, used = 0;
  double fps = 0;
  char format[5] = {};
  // %4 leaves room for the terminator in format[5]. A fifth letter stays unread, so `used` falls
  // short of the text's size and the text is refused.
  if (std::sscanf(text.c_str(), "%dx%d@%lf %4[0-9A-Za-z]%n", &width, &height, &fps, format,
                  &used) != 4 ||
      static_cast<size_t>(used) != text.size()) {
    return std::nullopt;
  }
  CameraMode mode{width, height, fps, format};
  // sscanf accepts "+30" and "3e1"; the file holds what mode_text writes, nothing looser.
  if (!mode.valid() || !(fps > 0) || fps > 1000 || mode_text(mode) != text) return std::nullopt;
  return mode;
}

std::string mode_label(const CameraMode& mode) {
  const std::string format = mode.format == "MJPG"   ? "MJPEG"
                             : mode.format == "H264" ? "H.264"
                             : mode.format == "BGR3" ? "BGR"
                                                     : mode.format;
  std::string label = std::to_string(mode.width) + "\u00D7" + std::to_string(mode.height);
  if (mode.fps > 0) label += " \u00B7 " + rate_text(mode.fps) + " fps";
  return label + " \u00B7 " + format;
}

std::vector<CameraMode> largest_first(std::vector<CameraMode> modes) {
  // Modes that tie on all three keys keep the order they came in.
  std::stable_sort(modes.begin(), modes.end(), [](const CameraMode& a, const CameraMode& b) {
    const long long pa = 1LL * a.width * a.height, pb = 1LL * b.width * b.height;
    // The comparison is descending, so true sorts ahead of false: hence the negated compressed().
    return std::make_tuple(pa, a.fps, !a.compressed()) >
           std::make_tuple(pb, b.fps, !b.compressed());
  });
  return modes;
}

std::optional<CameraMode> find_mode(const std::vector<CameraMode>& offered,
                                    const CameraMode& wanted) {
  std::optional<CameraMode> best;
  for (const CameraMode& mode : offered) {
    if (mode.format != wanted.format || mode.width != wanted.width ||
        mode.height != wanted.height) {
      continue;
    }
    // Strictly nearer, so on a tie the earlier mode stays: for 30 wanted, 25 listed before 35
    // gives 25.
    if (!best || std::fabs(mode.fps - wanted.fps) < std::fabs(best->fps - wanted.fps)) best = mode;
  }
  return best;
}

std::optional<CameraMode> default_mode(const std::vector<CameraMode>& offered) {
  // Lower is better, compared left to right: a BGR3 mode at 5 fps beats a YUYV one of the same
  // size at 30.
  const auto rank = [](const CameraMode& mode) {
    const long long w = mode.width, h = mode.height;
    const long long overlap =
        std::min<long long>(w, DEFAULT_MODE_WIDTH) * std::min<long long>(h, DEFAULT_MODE_HEIGHT);
    // Both areas less the shared part twice: 0 for 640x480, 230400 for 320x240, 614400 for
    // 1280x720, so the smaller size wins over the larger here.
    const long long size_miss =
        w * h + 1LL * DEFAULT_MODE_WIDTH * DEFAULT_MODE_HEIGHT - 2 * overlap;
    // A BGR stream needs no conversion at all; YUYV only the display's.
    const int format = mode.format == "BGR3"   ? 0
                       : mode.format == "YUYV" ? 1
                       : mode.compressed()     ? 3
                                               : 2;
    return std::make_tuple(size_miss, format, std::fabs(mode.fps - DEFAULT_MODE_FPS));
  };
  std::optional<CameraMode> best;
  for (const CameraMode& mode : offered) {
    if (mode.valid() && (!best || rank(mode) < rank(*best))) best = mode;
  }
  return best;
}

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A camera mode: a pixel format at a frame size and rate, as a device lists them. The texts
// it is written as: "1280x720@30 MJPG" in the settings file, "1280×720 · 30 fps · MJPEG" on
// the tile.

#include <optional>
#include <string>
#include <vector>

namespace orvanta {

struct CameraMode {
  int width = 0;
  int height = 0;
  double fps = 0;      // frames per second; 0 when the device does not say
  std::string format;  // four-character code: "YUYV", "MJPG", "BGR3"

  bool valid() const { return width > 0 && height > 0 && format.size() == 4; }
  bool compressed() const { return format == "MJPG" || format == "H264"; }
  bool operator==(const CameraMode& other) const;
  bool operator!=(const CameraMode& other) const { return !(*this == other); }
};

// mode_text({1280, 720, 30, "MJPG"}) => "1280x720@30 MJPG"; a rate of 7.5 => "@7.5".
std::string mode_text(const CameraMode& mode);

// parse_mode("1280x720@30 MJPG") => {1280, 720, 30, "MJPG"}; nullopt for anything else
// (sizes and rates must be positive, the format four letters or digits).
std::optional<CameraMode> parse_mode(const std::string& text);

// mode_label({1280, 720, 30, "MJPG"}) => "1280×720 · 30 fps · MJPEG": the tile's wording.
std::string mode_label(const CameraMode& mode);

// The modes largest first: by pixels, then rate, then uncompressed before MJPEG.
std::vector<CameraMode> largest_first(std::vector<CameraMode> modes);

// The offered mode `wanted` stands for: the same format and size at the nearest rate.
// nullopt when no mode has that format and size.
std::optional<CameraMode> find_mode(const std::vector<CameraMode>& offered,
                                    const CameraMode& wanted);

// The size and rate a camera opens in when no mode was chosen: 640x480 at 30 fps.
inline constexpr int DEFAULT_MODE_WIDTH = 640;
inline constexpr int DEFAULT_MODE_HEIGHT = 480;
inline constexpr double DEFAULT_MODE_FPS = 30;

// default_mode({YUYV 640x480@30, BGR3 64x48@30}) => YUYV 640x480@30: of the offered modes,
// the size nearest 640x480 (the area outside the two rectangles' overlap, as V4L2 drivers
// measure it), then uncompressed before MJPEG (BGR before YUYV), then the rate nearest 30.
// nullopt when nothing is offered.
std::optional<CameraMode> default_mode(const std::vector<CameraMode>& offered);

}  // namespace orvanta

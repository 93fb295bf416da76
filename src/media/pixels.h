// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The layouts in which camera frames travel from the capture thread to the recorder and the
// display. Most captures deliver BGR. A V4L2 camera streaming YUYV has its frames handed on
// as they come: the recorder's scaler takes YUYV as readily as BGR, and the display makes
// RGB only of the pixels it shows, so no thread converts a whole frame that nobody looks at
// whole. The layout is the matrix's own type; pixel_format() names it.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace orvanta {

enum class PixelFormat {
  None,  // empty, or no layout a frame travels in
  Bgr,   // CV_8UC3: B, G, R for each pixel
  Yuyv,  // CV_8UC2 of even width: Y0 U Y1 V for each two pixels (ITU-R BT.601, video range)
  // CV_8UC1 and continuous, of even width, one and a half times the picture's (even) height
  // in rows: Y, then U and V at half width and half height, each plane's lines one after the
  // other (OpenCV's COLOR_YUV2BGR_I420 layout, BT.601, video range). What the encoder takes
  // as it is; MJPEG frames are decoded to it.
  I420,
};

// pixel_format(cv::Mat(480, 640, CV_8UC2)) => PixelFormat::Yuyv
// pixel_format(cv::Mat(720, 640, CV_8UC1)) => PixelFormat::I420 (a 640x480 picture)
inline PixelFormat pixel_format(const cv::Mat& frame) {
  if (frame.empty() || frame.dims != 2) return PixelFormat::None;
  if (frame.type() == CV_8UC3) return PixelFormat::Bgr;
  if (frame.type() == CV_8UC2 && frame.cols % 2 == 0) return PixelFormat::Yuyv;
  if (frame.type() == CV_8UC1 && frame.cols % 2 == 0 && frame.rows % 3 == 0 && frame.isContinuous())
    return PixelFormat::I420;
  return PixelFormat::None;
}

// The size of the picture a frame holds: picture_size(cv::Mat(720, 640, CV_8UC1)) => 640x480.
inline cv::Size picture_size(const cv::Mat& frame) {
  if (pixel_format(frame) == PixelFormat::I420) return {frame.cols, frame.rows / 3 * 2};
  return frame.size();
}

// The planes of an I420 frame, each line the picture's width (Y) or half of it (U, V).
template <typename Byte>
struct I420Planes {
  Byte* y;
  Byte* u;
  Byte* v;
};
inline I420Planes<const std::uint8_t> i420_planes(const cv::Mat& frame) {
  const std::ptrdiff_t luma = picture_size(frame).area();
  const std::uint8_t* y = frame.ptr<std::uint8_t>();
  return {y, y + luma, y + luma + luma / 4};
}
inline I420Planes<std::uint8_t> i420_planes(cv::Mat& frame) {
  const std::ptrdiff_t luma = picture_size(frame).area();
  std::uint8_t* y = frame.ptr<std::uint8_t>();
  return {y, y + luma, y + luma + luma / 4};
}
// A frame for an I420 picture of `size` (even each way).
inline cv::Mat make_i420(cv::Size size) {
  return cv::Mat(size.height / 2 * 3, size.width, CV_8UC1);
}

// White and grey in YUYV's video range.
inline constexpr int kYuyvWhiteLuma = 235;
inline constexpr int kYuyvBlackLuma = 16;
inline constexpr int kYuyvNeutralChroma = 128;

// YUV to RGB in fixed point with 20 fractional bits: the very integer arithmetic of
// cv::cvtColor(COLOR_YUV2BGR_YUYV), so that a picture sampled from YUYV is the one sampled
// from the converted frame.
namespace bt601 {
inline constexpr int kShift = 20;
inline constexpr int kHalf = 1 << (kShift - 1);
inline constexpr int kLuma = 1220542;  // 255 / 219
inline constexpr int kUtoB = 2116026;
inline constexpr int kUtoG = -409993;
inline constexpr int kVtoG = -852492;
inline constexpr int kVtoR = 1673527;
// With luma = max(0, Y - 16) * kLuma + kHalf, du = U - 128 and dv = V - 128:
//   B = to_byte(luma + kUtoB * du)
//   G = to_byte(luma + kVtoG * dv + kUtoG * du)
//   R = to_byte(luma + kVtoR * dv)
inline std::uint8_t to_byte(int fixed) {
  return static_cast<std::uint8_t>(std::min(255, std::max(0, fixed >> kShift)));
}
}  // namespace bt601

}  // namespace orvanta

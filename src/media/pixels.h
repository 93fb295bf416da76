#pragma once
// The layouts in which camera frames travel from the capture thread to the recorder and the
// display. Most captures deliver BGR. A V4L2 camera streaming YUYV has its frames handed on
// as they come: the recorder's scaler takes YUYV as readily as BGR, and the display makes
// RGB only of the pixels it shows, so no thread converts a whole frame that nobody looks at
// whole. The layout is the matrix's own type; pixel_format() names it.

#include <algorithm>
#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace orvanta {

enum class PixelFormat {
  None,  // empty, or no layout a frame travels in
  Bgr,   // CV_8UC3: B, G, R for each pixel
  Yuyv,  // CV_8UC2 of even width: Y0 U Y1 V for each two pixels (ITU-R BT.601, video range)
};

// pixel_format(cv::Mat(480, 640, CV_8UC2)) => PixelFormat::Yuyv
inline PixelFormat pixel_format(const cv::Mat& frame) {
  if (frame.empty() || frame.dims != 2) return PixelFormat::None;
  if (frame.type() == CV_8UC3) return PixelFormat::Bgr;
  if (frame.type() == CV_8UC2 && frame.cols % 2 == 0) return PixelFormat::Yuyv;
  return PixelFormat::None;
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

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
inline constexpr int kYuyvNeutralChroma = 128;

// One pixel of a YUYV frame as BGR, with the very integer arithmetic of
// cv::cvtColor(COLOR_YUV2BGR_YUYV), so that a picture sampled from YUYV is the one sampled
// from the converted frame. out[0..2] = B, G, R.
inline void yuv_to_bgr(int y, int u, int v, std::uint8_t* out) {
  constexpr int kShift = 20;
  constexpr int kHalf = 1 << (kShift - 1);
  const int luma = std::max(0, y - 16) * 1220542;
  const int du = u - 128, dv = v - 128;
  const auto clamp = [](int value) {
    return static_cast<std::uint8_t>(std::min(255, std::max(0, value >> kShift)));
  };
  out[0] = clamp(luma + kHalf + 2116026 * du);
  out[1] = clamp(luma + kHalf - 852492 * dv - 409993 * du);
  out[2] = clamp(luma + kHalf + 1673527 * dv);
}

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// YUYV frames as a camera streams them (ITU-R BT.601, video range, the chroma of each two
// pixels averaged), made from BGR for tests; OpenCV converts only the other way.

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace orvanta::test {

// to_yuyv(<640x480 BGR>) => 640x480 CV_8UC2. The width must be even.
inline cv::Mat to_yuyv(const cv::Mat& bgr) {
  CV_Assert(bgr.type() == CV_8UC3 && bgr.cols % 2 == 0);
  cv::Mat yuyv(bgr.size(), CV_8UC2);
  const auto byte = [](double value) {
    return static_cast<uchar>(std::clamp(std::lround(value), 0L, 255L));
  };
  for (int row = 0; row < bgr.rows; ++row) {
    const uchar* in = bgr.ptr<uchar>(row);
    uchar* out = yuyv.ptr<uchar>(row);
    for (int x = 0; x < bgr.cols; x += 2) {
      double u = 0, v = 0;
      for (int k = 0; k < 2; ++k) {
        const double b = in[3 * (x + k)], g = in[3 * (x + k) + 1], r = in[3 * (x + k) + 2];
        out[2 * (x + k)] = byte(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
        u += 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
        v += 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
      }
      out[2 * x + 1] = byte(u / 2);
      out[2 * x + 3] = byte(v / 2);
    }
  }
  return yuyv;
}

// to_i420(<640x480 BGR>) => 720x640 CV_8UC1, as an MJPEG camera's frames are decoded (pixels.h).
// Width and height must be even.
inline cv::Mat to_i420(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  return i420;
}

}  // namespace orvanta::test

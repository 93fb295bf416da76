// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The picture the benchmarks feed: camera-like, a gradient under sensor noise, which JPEG
// compresses and the encoder works on as it does a real camera's.

#include <opencv2/core.hpp>

#include "support/yuyv.h"

namespace orvanta::bench {

// scene(640, 480, 16) => 640x480 BGR; `noise` is the noise's range in levels.
inline cv::Mat scene(int w, int h, int noise) {
  cv::Mat frame(h, w, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(frame, cv::RNG::UNIFORM, 0, noise);
  for (int y = 0; y < h; ++y) {
    auto* row = frame.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x) {
      row[x] += cv::Vec3b(static_cast<uchar>(x * 200 / w), static_cast<uchar>(y * 200 / h), 90);
    }
  }
  return frame;
}

// The same scene as a YUYV camera streams it.
inline cv::Mat yuyv_scene(int w, int h, int noise) { return test::to_yuyv(scene(w, h, noise)); }

}  // namespace orvanta::bench

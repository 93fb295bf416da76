// SPDX-License-Identifier: GPL-2.0-or-later
#include "recorder/no_signal_picture.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "activity/activity.h"
#include "camera_manager/caption.h"
#include "media/pixels.h"

namespace orvanta {

cv::Mat no_signal_picture(const cv::Mat& frame) {
  cv::Mat bgr;
  switch (pixel_format(frame)) {
    case PixelFormat::Bgr: bgr = frame.clone(); break;
    case PixelFormat::Yuyv: cv::cvtColor(frame, bgr, cv::COLOR_YUV2BGR_YUY2); break;
    case PixelFormat::I420: cv::cvtColor(frame, bgr, cv::COLOR_YUV2BGR_I420); break;
    case PixelFormat::None: return {};
  }
  bgr.convertTo(bgr, -1, 1.0 / 3.0);
  // Twice the caption's size: it reads from across the room and on a thumbnail.
  double scale = 2 * caption_scale(bgr.rows);
  int width = caption_width(NO_SIGNAL_TEXT, scale);
  if (width > bgr.cols * 9 / 10 && width > 0) {
    scale *= bgr.cols * 0.9 / width;  // a small picture keeps the whole text
    width = caption_width(NO_SIGNAL_TEXT, scale);
  }
  overlay_text(bgr, NO_SIGNAL_TEXT, std::max(0, (bgr.cols - width) / 2), bgr.rows / 2, scale);
  return bgr;
}

}  // namespace orvanta

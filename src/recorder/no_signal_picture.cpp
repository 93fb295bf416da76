// SPDX-License-Identifier: GPL-2.0-or-later
#include "recorder/no_signal_picture.h"

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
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

CameraPacketRef no_signal_packet(const CameraPacket& packet) {
  if (packet.codec != CameraPacket::Codec::Mjpeg || packet.bytes.empty()) return nullptr;
  // Rare (a camera gone silent), so decoded and encoded again here, at a quality close to a
  // webcam's own.
  const cv::Mat jpeg(1, static_cast<int>(packet.bytes.size()), CV_8UC1,
                     const_cast<std::uint8_t*>(packet.bytes.data()));
  const cv::Mat picture = cv::imdecode(jpeg, cv::IMREAD_COLOR);
  if (picture.empty() || picture.size() != packet.size) return nullptr;
  auto marked = std::make_shared<CameraPacket>(packet);
  marked->bytes.clear();
  if (!cv::imencode(".jpg", no_signal_picture(picture), marked->bytes,
                    {cv::IMWRITE_JPEG_QUALITY, 85}))
    return nullptr;
  return marked;
}

}  // namespace orvanta

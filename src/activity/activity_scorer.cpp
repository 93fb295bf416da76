#include "activity/activity_scorer.h"

#include <algorithm>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "camera_manager/caption.h"
#include "media/pixels.h"

namespace orvanta {

cv::Rect timestamp_box(cv::Size size) {
  // Every digit as wide as the widest, so the box holds any time.
  const std::string widest = "0000-00-00 00:00:00";
  const double scale = caption_scale(size.height);
  const cv::Point origin = timestamp_origin(size, widest);
  const int margin = static_cast<int>(8 * scale + 0.5);
  const cv::Rect box(origin.x - margin, 0, size.width - origin.x + margin, origin.y + margin);
  return box & cv::Rect(cv::Point(0, 0), size);
}

bool ActivityScorer::_shrink(const cv::Mat& frame) {
  const PixelFormat format = pixel_format(frame);
  if (format == PixelFormat::None) return false;
  if (frame.size() != frame_size_) {
    frame_size_ = frame.size();
    factor_ = std::max(1, frame.cols / GREY_WIDTH);
    background_.clear();
  }
  const cv::Size small(frame.cols / factor_, frame.rows / factor_);
  // A whole factor keeps resize on its fast path: each grey pixel averages a block.
  const cv::Mat whole = frame(cv::Rect(0, 0, small.width * factor_, small.height * factor_));
  if (factor_ == 1)
    shrunk_ = whole;
  else
    cv::resize(whole, shrunk_, small, 0, 0, cv::INTER_AREA);
  if (format == PixelFormat::Bgr)
    cv::cvtColor(shrunk_, grey_, cv::COLOR_BGR2GRAY);
  else
    cv::extractChannel(shrunk_, grey_, 0);  // a YUYV pixel's first byte is its luma
  return true;
}

void ActivityScorer::_reset_background() {
  const int n = grey_.rows * grey_.cols;
  background_.resize(static_cast<std::size_t>(n));
  const std::uint8_t* g = grey_.ptr<std::uint8_t>();
  for (int i = 0; i < n; ++i) background_[i] = static_cast<std::uint16_t>(g[i] << 8);
}

float ActivityScorer::score(const cv::Mat& frame) {
  if (!_shrink(frame)) return 0;
  const int n = grey_.rows * grey_.cols;  // grey_ is continuous: made by resize or extract
  if (background_.size() != static_cast<std::size_t>(n)) {
    // A new size: a new background, and the time's box in grey pixels.
    const cv::Rect box = timestamp_box(frame_size_);
    const cv::Rect grey_box(box.x / factor_, box.y / factor_, (box.width + factor_ - 1) / factor_,
                            (box.height + factor_ - 1) / factor_);
    cv::Mat counted(grey_.size(), CV_8UC1, cv::Scalar(1));
    counted(grey_box & cv::Rect(cv::Point(0, 0), grey_.size())).setTo(0);
    counted_.assign(counted.datastart, counted.dataend);
    counted_pixels_ = cv::countNonZero(counted);
    _reset_background();
    return 0;
  }

  const std::uint8_t* g = grey_.ptr<std::uint8_t>();
  std::uint16_t* bg = background_.data();
  const std::uint8_t* counted = counted_.data();
  int moved = 0;
  for (int i = 0; i < n; ++i) {
    const int level = g[i];
    const int was = bg[i];
    moved += counted[i] & static_cast<int>(std::abs(level - (was >> 8)) > CHANGE_LEVEL);
    bg[i] = static_cast<std::uint16_t>(was + ((((level << 8) - was) * ADAPT_256THS) >> 8));
  }
  const double share = counted_pixels_ > 0 ? static_cast<double>(moved) / counted_pixels_ : 0;
  if (share >= MAX_SHARE) {
    // The lights, or the camera's exposure: this is the scene from now on.
    _reset_background();
    return 0;
  }
  return share < MIN_SHARE ? 0.0f : static_cast<float>(share);
}

}  // namespace orvanta

#include "activity/activity_scorer.h"

#include <algorithm>
#include <cstdlib>

#include <opencv2/core.hpp>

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
  const cv::Size picture = picture_size(frame);
  if (picture != frame_size_) {
    frame_size_ = picture;
    factor_ = std::max(1, picture.width / GREY_WIDTH);
    background_.clear();
  }
  const int f = factor_;
  // Each grey pixel averages the 2 x 2 pixels at the corner of its block (one pixel where
  // the frame is no wider than the grey picture): that halves the sensor's noise, and reads
  // a quarter of a 1280-wide frame's pixels at most.
  const int side = f >= 2 ? 2 : 1;
  grey_.create(picture.height / f, picture.width / f, CV_8UC1);
  const int width = grey_.cols;
  const int shift = side == 2 ? 2 : 0;
  for (int oy = 0; oy < grey_.rows; ++oy) {
    const std::uint8_t* r0 = frame.ptr<std::uint8_t>(oy * f);
    const std::uint8_t* r1 = frame.ptr<std::uint8_t>(oy * f + side - 1);
    std::uint8_t* out = grey_.ptr<std::uint8_t>(oy);
    if (format != PixelFormat::Bgr) {
      // A YUYV pixel's first byte is its luma; I420's first lines are the luma alone.
      const int bytes = format == PixelFormat::Yuyv ? 2 : 1;
      const int step = bytes * f;
      if (side == 2) {
        for (int ox = 0; ox < width; ++ox) {
          const int x = ox * step;
          out[ox] = static_cast<std::uint8_t>((r0[x] + r0[x + bytes] + r1[x] + r1[x + bytes] + 2) >>
                                              shift);
        }
      } else {
        for (int ox = 0; ox < width; ++ox) out[ox] = r0[ox * step];
      }
    } else {
      // BT.601 weights in 1/256ths, as cvtColor's BGR2GRAY, on the block's sums.
      const int step = 3 * f;
      for (int ox = 0; ox < width; ++ox) {
        const int x = ox * step;
        int b = r0[x], g = r0[x + 1], r = r0[x + 2];
        if (side == 2) {
          b += r0[x + 3] + r1[x] + r1[x + 3];
          g += r0[x + 4] + r1[x + 1] + r1[x + 4];
          r += r0[x + 5] + r1[x + 2] + r1[x + 5];
        }
        out[ox] = static_cast<std::uint8_t>((((29 * b + 150 * g + 77 * r) >> shift) + 128) >> 8);
      }
    }
  }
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

  // Three arrays of their own: no store into one changes another, which lets the compiler
  // take the loop 8 or 16 pixels at a time.
  const std::uint8_t* __restrict g = grey_.ptr<std::uint8_t>();
  std::uint16_t* __restrict bg = background_.data();
  const std::uint8_t* __restrict counted = counted_.data();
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

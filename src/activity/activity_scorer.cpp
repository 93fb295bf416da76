// SPDX-License-Identifier: GPL-2.0-or-later
#include "activity/activity_scorer.h"

#include <algorithm>
#include <cmath>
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

ActivityScorer::Tone ActivityScorer::_fit_tone() const {
  const std::uint8_t* g = grey_.ptr<std::uint8_t>();
  const std::uint16_t* bg = background_.data();
  Tone tone;
  // Least squares, then again over the pixels the line before explains to within
  // CHANGE_LEVEL: a person in the picture is left out of the second line, the light's
  // change over the rest is not.
  bool fitted = false;
  for (int pass = 0; pass < 3; ++pass) {
    std::int64_t n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const int i : tone_samples_) {
      const int x = bg[i] >> 8;
      const int y = g[i];
      if (fitted) {
        const int expected = ((bg[i] * tone.gain_256) >> 16) + tone.offset;
        if (std::abs(y - expected) > CHANGE_LEVEL) continue;
      }
      ++n;
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    // Too few pixels agree on any line: the picture changed too much to say.
    if (n < 64 || n * 4 < static_cast<std::int64_t>(tone_samples_.size()))
      return fitted ? tone : Tone{};
    const double spread = static_cast<double>(n * sxx - sx * sx);
    double gain = 1;
    // A picture of nearly one grey (a dark room) says nothing of a gain: its shift alone.
    if (spread > 16.0 * static_cast<double>(n) * static_cast<double>(n))
      gain = static_cast<double>(n * sxy - sx * sy) / spread;
    const int gain_256 = std::clamp(static_cast<int>(gain * 256 + 0.5), MIN_GAIN_256, MAX_GAIN_256);
    const double offset = (static_cast<double>(sy) - gain_256 / 256.0 * static_cast<double>(sx)) /
                          static_cast<double>(n);
    const Tone next{gain_256, static_cast<int>(std::lround(offset))};
    if (fitted && next == tone) break;
    tone = next;
    fitted = true;
  }
  return tone;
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
    tone_samples_.clear();
    for (int i = 0; i < n; i += TONE_SAMPLE_STEP) {
      if (counted_[static_cast<size_t>(i)]) tone_samples_.push_back(i);
    }
    _reset_background();
    return 0;
  }
  const Tone tone = _fit_tone();
  const auto gain_256 = static_cast<std::uint16_t>(tone.gain_256);
  const int offset = tone.offset;

  // Three arrays of their own: no store into one changes another, which lets the compiler
  // take the loop 8 or 16 pixels at a time.
  const std::uint8_t* __restrict g = grey_.ptr<std::uint8_t>();
  std::uint16_t* __restrict bg = background_.data();
  const std::uint8_t* __restrict counted = counted_.data();
  int moved = 0;
  for (int i = 0; i < n; ++i) {
    const int level = g[i];
    const int was = bg[i];
    // The high half of a 16-bit product: one instruction for 8 pixels.
    const int expected =
        static_cast<int>((static_cast<std::uint32_t>(bg[i]) * gain_256) >> 16) + offset;
    moved += counted[i] & static_cast<int>(std::abs(level - expected) > CHANGE_LEVEL);
    bg[i] = static_cast<std::uint16_t>(was + ((((level << 8) - was) * ADAPT_256THS) >> 8));
  }
  const double share = counted_pixels_ > 0 ? static_cast<double>(moved) / counted_pixels_ : 0;
  if (share >= MAX_SHARE) {
    // What no change of light explains (a camera switched to infrared): this is the scene
    // from now on.
    _reset_background();
    return 0;
  }
  return share < MIN_SHARE ? 0.0f : static_cast<float>(share);
}

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#include "activity/picture_watch.h"

#include <cmath>
#include <cstdlib>

#include "media/pixels.h"

namespace orvanta {

bool PictureSampler::read(const cv::Mat& frame, PictureReading& out) {
  const PixelFormat format = pixel_format(frame);
  if (format == PixelFormat::None) return false;
  const cv::Size picture = picture_size(frame);
  if (picture.width < 2 || picture.height < 2) return false;
  if (picture != size_) {
    size_ = picture;
    last_.clear();
  }
  now_.resize(static_cast<std::size_t>(GRID_COLUMNS * GRID_ROWS));
  // A YUYV pixel's first byte is its luma; I420's first lines are the luma alone.
  const int bytes = format == PixelFormat::Yuyv ? 2 : format == PixelFormat::Bgr ? 3 : 1;
  std::int64_t sum = 0, squares = 0;
  std::size_t i = 0;
  for (int gy = 0; gy < GRID_ROWS; ++gy) {
    // The middle of each cell, and the pixel below and to the right of it.
    const int y = std::min((2 * gy + 1) * picture.height / (2 * GRID_ROWS), picture.height - 2);
    const std::uint8_t* r0 = frame.ptr<std::uint8_t>(y);
    const std::uint8_t* r1 = frame.ptr<std::uint8_t>(y + 1);
    for (int gx = 0; gx < GRID_COLUMNS; ++gx, ++i) {
      const int x = std::min((2 * gx + 1) * picture.width / (2 * GRID_COLUMNS), picture.width - 2);
      const int a = x * bytes;
      const int b = a + bytes;
      int level;
      if (format == PixelFormat::Bgr) {
        // BT.601 weights in 1/256ths, as the activity scorer weighs them.
        const auto luma = [](const std::uint8_t* p) { return 29 * p[0] + 150 * p[1] + 77 * p[2]; };
        level = (luma(r0 + a) + luma(r0 + b) + luma(r1 + a) + luma(r1 + b) + 512) >> 10;
      } else {
        level = (r0[a] + r0[b] + r1[a] + r1[b] + 2) >> 2;
      }
      now_[i] = static_cast<std::uint8_t>(level);
      sum += level;
      squares += level * level;
    }
  }
  const double n = static_cast<double>(now_.size());
  const double mean = static_cast<double>(sum) / n;
  out.brightness = static_cast<int>(std::lround(mean));
  out.detail =
      static_cast<float>(std::sqrt(std::max(0.0, static_cast<double>(squares) / n - mean * mean)));
  out.change = -1;
  if (last_.size() == now_.size()) {
    int moved = 0;
    for (std::size_t k = 0; k < now_.size(); ++k)
      moved += std::abs(static_cast<int>(now_[k]) - static_cast<int>(last_[k])) > CHANGE_LEVEL;
    out.change = static_cast<float>(moved / n);
  }
  last_.swap(now_);
  return true;
}

bool PictureWatch::add(SteadyTime at, const PictureReading& reading) {
  const bool was_frozen = frozen_;
  const bool was_dark = dark_;
  // The reading this one is compared with: still since then, if still now.
  SteadyTime before = last_ ? *last_ : at;
  if (last_ && (at < *last_ || at - *last_ > MAX_GAP)) {
    // The frames stopped in between (or the reading is out of order): whatever the picture
    // was is told again only once it has lasted again. What was told stays told.
    still_since_.reset();
    blank_since_.reset();
    before = at;
  }
  last_ = at;

  const bool blank = reading.detail < (dark_ ? END_DETAIL : LOW_DETAIL);
  if (blank) {
    if (!blank_since_) blank_since_ = at;
    if (at - *blank_since_ >= DARK_AFTER) {
      dark_ = true;
      black_ = reading.brightness < BLACK_LEVEL;
    }
    // A picture without detail has nothing to freeze: it is told as dark.
    still_since_.reset();
    frozen_ = false;
  } else {
    blank_since_.reset();
    dark_ = false;
    black_ = false;
    if (reading.change >= 0) {
      if (reading.change < STILL_SHARE) {
        // Still since the reading it was compared with.
        if (!still_since_) still_since_ = before;
        if (at - *still_since_ >= FROZEN_AFTER) frozen_ = true;
      } else {
        still_since_.reset();
        frozen_ = false;
      }
    }
  }
  return frozen_ != was_frozen || dark_ != was_dark;
}

}  // namespace orvanta

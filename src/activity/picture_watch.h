// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Whether a camera that sends frames shows a picture at all: one that stays the same, noise
// aside, is frozen (a stuck camera, or a scene where nothing moves where something should);
// one with almost no detail is dark (a covered lens, a blank or black picture, a dark room).
//
// The capture thread reads a camera's picture twice a second on a grid of GRID_COLUMNS x
// GRID_ROWS points (PictureSampler: some three thousand luma samples, each the mean of 2 x 2
// pixels, before the caption is burned in) into a PictureReading, and feeds the readings to a
// PictureWatch, which says when the picture has been frozen or dark long enough to tell.
//
// A scene that truly stands still reads as frozen too, after FROZEN_AFTER: a live camera's
// picture of a still room differs from the one before only by its sensor's noise, which is
// what "the same picture, noise aside" means. That is wanted: it is the "no movement where
// there should be" that people watch for.
//
// Pure, and one thread's: the watch reads no clock (its readings carry their moment).

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "platform/clock.h"

namespace orvanta {

struct PictureReading {
  // The spread of the samples' luma (their standard deviation, in levels): a scene has tens
  // of levels of it, a covered lens or a blank picture its sensor's noise.
  float detail = 0;
  // The share of samples (0 to 1) that moved by more than CHANGE_LEVEL since the reading
  // before of a picture of the same size; below 0 when there was none to compare with.
  float change = -1;
  // The samples' mean luma (0 to 255).
  int brightness = 0;
};

// The readings of one size of picture (a camera's whole pictures, or the smaller ones made
// for its tile), each compared with the one before.
class PictureSampler {
 public:
  static constexpr int GRID_COLUMNS = 64;
  static constexpr int GRID_ROWS = 48;
  // Two readings of the same picture differ by sensor noise alone within this many levels: a
  // sample averages 2 x 2 pixels, which halves a sensor's noise; a webcam's in a dim room
  // (about 8 levels of deviation, the virtual cameras' ORVANTA_VCAM_NOISE at its default of
  // 7 is less) then differs from one reading to the next by more than 24 levels in fewer
  // than 1 sample in 2,000. The activity scorer's CHANGE_LEVEL, for the same reason.
  static constexpr int CHANGE_LEVEL = 24;

  // Reads `frame` (any layout of ours, pixels.h); false, and no reading, for no frame of
  // ours.
  bool read(const cv::Mat& frame, PictureReading& out);

 private:
  cv::Size size_;
  std::vector<std::uint8_t> last_;  // the samples of the reading before
  std::vector<std::uint8_t> now_;
};

class PictureWatch {
 public:
  static constexpr std::chrono::seconds FROZEN_AFTER{60};
  static constexpr std::chrono::seconds DARK_AFTER{30};
  // Readings further apart than this tell of frames that stopped (the camera lost, told as
  // such): a frozen or dark stretch starts again.
  static constexpr std::chrono::seconds MAX_GAP{5};
  // A picture changes when more than this share of its samples moved beyond noise: a person
  // crossing a room moves several in a hundred between two readings, noise (CHANGE_LEVEL)
  // fewer than 1 in 2,000. 0.002 is 6 samples of the grid's 3,072.
  static constexpr float STILL_SHARE = 0.002f;
  // A picture with less detail than this is dark: a sensor's noise in the dark, averaged
  // over 2 x 2 pixels, spreads by 2 to 5 levels; the virtual cameras' scenes, lit rooms and
  // even a plain wall under a lamp's falloff by 20 and more. Its end needs END_DETAIL, so
  // that a picture at the edge does not flap.
  static constexpr float LOW_DETAIL = 8.0f;
  static constexpr float END_DETAIL = 12.0f;
  // A dark picture whose mean luma is under this is black (video-range black is 16), told as
  // dark rather than as covered.
  static constexpr int BLACK_LEVEL = 32;

  // Takes the reading made at `at`; whether frozen() or dark() changed with it.
  bool add(SteadyTime at, const PictureReading& reading);

  bool frozen() const { return frozen_; }
  bool dark() const { return dark_; }
  // Of a dark picture: whether it is black rather than covered or blank.
  bool black() const { return black_; }

 private:
  std::optional<SteadyTime> last_;
  std::optional<SteadyTime> still_since_;
  std::optional<SteadyTime> blank_since_;
  bool frozen_ = false;
  bool dark_ = false;
  bool black_ = false;
};

}  // namespace orvanta

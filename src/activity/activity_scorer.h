// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How much of a camera's picture moves, frame by frame, cheaply enough for the capture
// thread: the frame is shrunk to a grey picture about 320 pixels wide (YUYV frames give their
// luma bytes as they are, BGR frames are weighed into grey), compared with a background that
// follows the scene slowly, and the share of pixels that differ from it by more than sensor
// noise does is the score.
//
// - A change of brightness over the whole picture is no activity, sudden or slow: a light
//   that dims or goes on, a cloud, the camera's own exposure. Each frame is compared with the
//   background as the frame's light would show it: the straight line that carries the
//   background's grey levels to the frame's (_fit_tone), fitted to a sample of the picture's
//   pixels and again to those of them the first line explains, so that what moves in the
//   picture does not bend it.
// - Changes smaller than MIN_SHARE of the picture score 0: noise, a flickering light, a
//   clock on the wall.
// - A change of nearly the whole picture at once (MAX_SHARE: what no change of brightness
//   explains, a camera that switches to infrared) is taken as a new background and scores 0.
// - The box at the top right where the time may be burned into the frames is left out: it
//   changes every second. The caption at the top left never changes and needs no mask.
//
// One scorer per camera, used by one thread at a time.

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace orvanta {

class ActivityScorer {
 public:
  // The grey picture's width, near enough: frames are shrunk by a whole factor.
  static constexpr int GREY_WIDTH = 320;
  // A pixel whose grey level is this far from the background's has moved; the grey picture
  // averages a block of pixels, which takes most of a sensor's noise away.
  static constexpr int CHANGE_LEVEL = 24;
  static constexpr double MIN_SHARE = 0.01;
  static constexpr double MAX_SHARE = 0.75;
  // How far the background moves toward each frame, in 256ths: a scene that changes and
  // then stays becomes the background in about a second and a half at 20-30 frames a second.
  static constexpr int ADAPT_256THS = 8;

  // How the frame's light shows a background grey level `was` (in 8.8 fixed point):
  // ((was * gain_256) >> 16) + offset.
  struct Tone {
    int gain_256 = 256;
    int offset = 0;
    bool operator==(const Tone& o) const { return gain_256 == o.gain_256 && offset == o.offset; }
  };
  // Gains beyond these are no light of a room: the line is not trusted beyond them.
  static constexpr int MIN_GAIN_256 = 64;
  static constexpr int MAX_GAIN_256 = 1024;
  // Every this many counted grey pixels, one goes into the fit: some 2,500 of a 320 x 240
  // grey picture, which say as much of a light as all of them, at a tenth of the cost.
  static constexpr int TONE_SAMPLE_STEP = 31;

  // The share of the frame's picture (0 to 1) that moved since the background, or 0 under
  // the rules above; 0 for the first frame, a frame of another size than the last, and a
  // frame in no layout of ours (pixels.h).
  float score(const cv::Mat& frame);

 private:
  // Shrinks `frame` into grey_; false when it is no frame of ours.
  bool _shrink(const cv::Mat& frame);
  void _reset_background();
  // The line from the background's grey levels to grey_'s, over the sampled pixels.
  Tone _fit_tone() const;

  cv::Size frame_size_;
  int factor_ = 1;
  cv::Mat grey_;                       // CV_8UC1, the frame shrunk
  cv::Mat shrunk_;                     // the frame shrunk before it is grey (BGR or YUYV)
  std::vector<std::uint8_t> counted_;  // 1 where a grey pixel counts, 0 in the time's box
  int counted_pixels_ = 0;
  std::vector<int> tone_samples_;          // grey pixels the tone is fitted to, every one counted
  std::vector<std::uint16_t> background_;  // grey levels in 8.8 fixed point
};

// The part of a frame of `size` where the time may be burned in (caption.h's
// timestamp_origin), with a margin for its box.
cv::Rect timestamp_box(cv::Size size);

}  // namespace orvanta

#pragma once
// How much of a camera's picture moves, frame by frame, cheaply enough for the capture
// thread: the frame is shrunk to a grey picture about 320 pixels wide (YUYV frames give their
// luma bytes as they are, BGR frames are weighed into grey), compared with a background that
// follows the scene slowly, and the share of pixels that differ from it by more than sensor
// noise does is the score.
//
// - Changes smaller than MIN_SHARE of the picture score 0: noise, a flickering light, a
//   clock on the wall.
// - A change of nearly the whole picture at once (MAX_SHARE: the lights, the camera's own
//   exposure jump) is taken as a new background and scores 0.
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

  // The share of the frame's picture (0 to 1) that moved since the background, or 0 under
  // the rules above; 0 for the first frame, a frame of another size than the last, and a
  // frame in no layout of ours (pixels.h).
  float score(const cv::Mat& frame);

 private:
  // Shrinks `frame` into grey_; false when it is no frame of ours.
  bool _shrink(const cv::Mat& frame);
  void _reset_background();

  cv::Size frame_size_;
  int factor_ = 1;
  cv::Mat grey_;                       // CV_8UC1, the frame shrunk
  cv::Mat shrunk_;                     // the frame shrunk before it is grey (BGR or YUYV)
  std::vector<std::uint8_t> counted_;  // 1 where a grey pixel counts, 0 in the time's box
  int counted_pixels_ = 0;
  std::vector<std::uint16_t> background_;  // grey levels in 8.8 fixed point
};

// The part of a frame of `size` where the time may be burned in (caption.h's
// timestamp_origin), with a margin for its box.
cv::Rect timestamp_box(cv::Size size);

}  // namespace orvanta

#pragma once
// The caption burned into every shown frame, and how a camera gets its label.

#include <string>
#include <vector>

#include <QFont>

#include <opencv2/core/mat.hpp>

namespace orvanta {

// fps_text(29.97) => "30FPS", fps_text(7.5) => "7.5FPS": the nearest whole number, or one
// decimal where the rate is more than 0.05 from one. A device that reports no rate (0) counts
// as 30.
std::string fps_text(double reported_fps);

// caption_text("Cam 0", 640, 480, 30.0) => "Cam 0 | 640x480 | 30FPS"
std::string caption_text(const std::string& label, int width, int height, double reported_fps);

// Draws UTF-8 text into the frame in place, baseline starting at (x, y), in white and
// clipped to the frame. ASCII text is drawn as it always was: anti-aliased Hershey simplex
// at scale 0.6, which has no other letters. Any other text is drawn by the toolkit in
// caption_font() into an image laid over the frame's own pixels (safe off the GUI thread);
// without a QGuiApplication, or on a frame that is not 8-bit BGR, it falls back to Hershey,
// where each byte outside ASCII shows as "?".
void overlay_text(cv::Mat& frame, const std::string& text, int x = 10, int y = 20);

// A caption laid into frames of either layout (pixels.h), looking as overlay_text draws it.
// BGR frames get overlay_text itself. A YUYV frame gets the same picture through the
// caption's coverage: what overlay_text draws on black is 255 times how much of each pixel
// its letters cover, whichever font drew them. That coverage is rendered once per text,
// place and frame size; each frame then only blends luma toward white and chroma toward grey
// over the caption's box. Two pixels share their chroma in YUYV, so a pair takes the larger
// coverage of its two: the letters stay white, and a pixel beside a stroke loses some of its
// colour, a fringe of a pixel that the eye does not see as one.
// Not thread-safe: each capture thread has its own.
class CaptionStamp {
 public:
  // Draws `text` with its baseline starting at (x, y) into the frame in place; a frame in no
  // layout of ours is left as it is.
  void draw(cv::Mat& frame, const std::string& text, int x, int y);

 private:
  void _render(const std::string& text, cv::Size size, cv::Point at);

  std::string text_;
  cv::Size size_;
  cv::Point at_;
  bool rendered_ = false;
  cv::Rect box_;   // where the coverage is not 0, widened to whole pixel pairs
  cv::Mat cover_;  // CV_8UC2 over box_, laid out as YUYV: the weight of white for each byte
};

// The face for captions outside ASCII: LABEL_FONT where installed, else the platform's
// sans-serif (the toolkit falls back further per letter, for scripts neither covers), sized
// so that its capitals stand as tall as Hershey simplex's at 0.6. Needs a QGuiApplication.
const QFont& caption_font();

// choose_label({"Door", ""}, 1, 1) => "Cam 1": a configured, non-empty caption for the slot,
// else "Cam {cam_index}".
std::string choose_label(const std::vector<std::string>& labels, int slot_idx, int cam_index);

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The caption burned into every shown frame, and how a camera gets its label.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <QFont>

#include <opencv2/core/mat.hpp>

#include "platform/clock.h"

namespace orvanta {

// fps_text(29.97) => "30FPS", fps_text(7.5) => "7.5FPS": the nearest whole number, or one
// decimal where the rate is more than 0.05 from one. A device that reports no rate (0) counts
// as 30.
std::string fps_text(double reported_fps);

// caption_text("Cam 0", 640, 480, 30.0) => "Cam 0 | 640x480 | 30FPS"
std::string caption_text(const std::string& label, int width, int height, double reported_fps);

// How large a caption is drawn in a frame `height` lines tall, 1 being the size it has
// always had: that size up to 480 lines, then growing with the height, so that it takes the
// same share of the picture. caption_scale(480) => 1; caption_scale(1080) => 2.25.
double caption_scale(int frame_height);

// Where a caption's baseline starts in a frame `height` lines tall: (8, 18) at up to 480
// lines, further in at caption_scale beyond. caption_origin(1080) => (18, 41).
cv::Point caption_origin(int frame_height);

// The settings' "caption_font": true ("hershey") draws ASCII captions in Hershey simplex, as
// they always were; false (the default) every caption in caption_font(). Any thread; the
// captions rendered after it take it.
void set_hershey_captions(bool hershey);
bool hershey_captions();

// How wide overlay_text draws `text` at `scale`, in pixels, box not counted.
int caption_width(const std::string& text, double scale = 1.0);

// The wall-clock time burned into frames, local time to the second:
// timestamp_text(2026-12-15 10:17:40.250 local) => "2026-12-15 10:17:40".
std::string timestamp_text(TimePoint wall);

// Where the timestamp's baseline starts in a frame: at the caption's height, its end as far
// from the right edge as the caption's start is from the left.
cv::Point timestamp_origin(cv::Size frame, const std::string& text);

// Where a caption stops in a frame that carries the time at its top right: as far before the
// box of the widest time as the caption starts from the left edge, in whole pixel pairs, so
// that the two never run into each other whatever the caption's length. 0 when the frame is
// too narrow for anything beside the time.
int caption_end(cv::Size frame);

// Draws UTF-8 text into the frame in place, baseline starting at (x, y), in white on a dark
// translucent box (the frame's pixels at half their brightness) that keeps it readable on a
// bright scene, both clipped to the frame and to the columns before `end`. Text in any script is
// drawn by the toolkit in caption_font() (and the faces it falls back to per letter) at `scale`
// into an image laid over the frame's own pixels (safe off the GUI thread), so that every
// caption has one look. With set_hershey_captions(true), ASCII text is drawn in the classic
// anti-aliased Hershey simplex at 0.6 times `scale`, which has no other letters. Without a
// QGuiApplication, or on a frame that is not 8-bit BGR, it falls back to Hershey, where each
// byte outside ASCII shows as "?".
void overlay_text(cv::Mat& frame, const std::string& text, int x = 10, int y = 20,
                  double scale = 1.0, int end = std::numeric_limits<int>::max());

// A caption laid into frames of any layout (pixels.h), looking as overlay_text draws it.
// BGR frames get overlay_text itself. A YUYV frame gets the same picture through the
// caption's coverage: what overlay_text draws on black is 255 times how much of each pixel
// its letters cover, whichever font drew them. That coverage is rendered once per text,
// place and frame size; each frame then only blends luma toward white and chroma toward grey
// over the caption's box. Two pixels share their chroma in YUYV, four in I420, so they take
// the largest coverage among them: the letters stay white, and a pixel beside a stroke loses
// some of its colour, a fringe of a pixel that the eye does not see as one.
// Not thread-safe: each capture thread has its own.
class CaptionStamp {
 public:
  // Draws `text` with its baseline starting at (x, y) into the frame in place, clipped to the
  // columns before `end` (made even); a frame in no layout of ours is left as it is.
  void draw(cv::Mat& frame, const std::string& text, int x, int y, double scale = 1.0,
            int end = std::numeric_limits<int>::max());

 private:
  void _render(const std::string& text, cv::Size size, cv::Point at, double scale, int end);
  void _draw_i420(cv::Mat& frame) const;

  std::string text_;
  cv::Size size_;
  cv::Point at_;
  double scale_ = 1.0;
  int end_ = 0;
  cv::Rect shade_;  // the box behind the text, darkened to half, in whole pixel pairs
  bool rendered_ = false;
  cv::Rect box_;          // where the coverage is not 0, widened to whole 2 x 2 blocks
  cv::Mat cover_;         // CV_8UC2 over box_, laid out as YUYV: the weight of white for each byte
  cv::Mat luma_cover_;    // CV_8UC1 over box_: the weight of white for each pixel
  cv::Mat chroma_cover_;  // CV_8UC1 over box_'s 2 x 2 blocks: the weight of grey
};

// The caption and the time as a capture burns them into a camera's pictures, for a picture
// that shows the camera's `full`-sized picture at its own size (smaller, for a tile or a
// mosaic's cell): what Review and the mosaic export lay over the pictures of a file that
// copies the camera's own packets, which have nothing burned in (CAPTION_LINE_TAG). Not
// thread-safe: each user has its own.
class BurnIn {
 public:
  // `time`: the wall-clock moment the picture shows, drawn at the top right; none for no time.
  void draw(cv::Mat& picture, cv::Size full, const std::string& caption,
            std::optional<TimePoint> time);

 private:
  CaptionStamp caption_;
  CaptionStamp time_;
  cv::Size full_;
  int caption_end_ = 0;  // caption_end(full_)
};

// The face for captions: LABEL_FONT where installed, else the platform's
// sans-serif (the toolkit falls back further per letter, for scripts neither covers), sized
// so that its capitals stand as tall as Hershey simplex's at 0.6. Needs a QGuiApplication.
const QFont& caption_font();

// choose_label({"Door", ""}, 1, 1) => "Cam 1": a configured, non-empty caption for the slot,
// else fallback_caption(cam_index) (chunk_names.h).
std::string choose_label(const std::vector<std::string>& labels, int slot_idx, int cam_index);

}  // namespace orvanta

#pragma once
// The caption burned into every shown frame, and how a camera gets its label.

#include <string>
#include <vector>

#include <QFont>

#include <opencv2/core/mat.hpp>

namespace orvanta {

// fps_text(29.97) => "29FPS"; a device that reports no rate (0) counts as 30.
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

// The face for captions outside ASCII: LABEL_FONT where installed, else the platform's
// sans-serif (the toolkit falls back further per letter, for scripts neither covers), sized
// so that its capitals stand as tall as Hershey simplex's at 0.6. Needs a QGuiApplication.
const QFont& caption_font();

// choose_label({"Door", ""}, 1, 1) => "Cam 1": a configured, non-empty caption for the slot,
// else "Cam {cam_index}".
std::string choose_label(const std::vector<std::string>& labels, int slot_idx, int cam_index);

}  // namespace orvanta

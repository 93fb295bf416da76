#pragma once
// The caption burned into every shown frame, and how a camera gets its label.

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace orvanta {

// fps_text(29.97) => "29FPS"; a device that reports no rate (0) counts as 30.
std::string fps_text(double reported_fps);

// caption_text("Cam 0", 640, 480, 30.0) => "Cam 0 | 640x480 | 30FPS"
std::string caption_text(const std::string& label, int width, int height, double reported_fps);

// Draws text into the frame in place, baseline starting at (x, y): white, anti-aliased
// Hershey simplex at scale 0.6.
void overlay_text(cv::Mat& frame, const std::string& text, int x = 10, int y = 20);

// choose_label({"Door", ""}, 1, 1) => "Cam 1": a configured, non-empty caption for the slot,
// else "Cam {cam_index}".
std::string choose_label(const std::vector<std::string>& labels, int slot_idx, int cam_index);

}  // namespace orvanta

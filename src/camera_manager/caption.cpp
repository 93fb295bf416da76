#include "camera_manager/caption.h"

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace orvanta {

std::string fps_text(double reported_fps) {
  // 0 means the device did not say. Negative or non-finite readings say nothing either,
  // and must not reach the integer conversion.
  double fps = reported_fps;
  if (!std::isfinite(fps) || fps <= 0.0) fps = 30.0;
  fps = std::min(fps, static_cast<double>(std::numeric_limits<int>::max()));
  return std::to_string(static_cast<int>(fps)) + "FPS";
}

std::string caption_text(const std::string& label, int width, int height, double reported_fps) {
  return label + " | " + std::to_string(width) + "x" + std::to_string(height) + " | " +
         fps_text(reported_fps);
}

void overlay_text(cv::Mat& frame, const std::string& text, int x, int y) {
  cv::putText(frame, text, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
}

std::string choose_label(const std::vector<std::string>& labels, int slot_idx, int cam_index) {
  if (slot_idx >= 0 && static_cast<size_t>(slot_idx) < labels.size() &&
      !labels[static_cast<size_t>(slot_idx)].empty()) {
    return labels[static_cast<size_t>(slot_idx)];
  }
  return "Cam " + std::to_string(cam_index);
}

}  // namespace orvanta

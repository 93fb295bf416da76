#pragma once
// Reading recorded files back, the way a player would.

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace orvanta::test {

// Every frame of a video file, decoded with OpenCV's FFmpeg backend.
std::vector<cv::Mat> decode_frames(const std::string& path);

struct ProbeInfo {
  std::string codec;   // e.g. "mpeg4"
  std::string format;  // e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  int width = 0;
  int height = 0;
  int frames = 0;       // frames actually decoded by ffprobe
  std::string rate;     // the stream's frame rate, e.g. "20/1"
  double duration = 0;  // seconds the file plays
  bool clean = false;   // ffprobe reported no error
};

// What ffprobe says of the file's first video stream; nothing when ffprobe is not installed.
std::optional<ProbeInfo> ffprobe(const std::string& path);
bool have_ffprobe();

}  // namespace orvanta::test

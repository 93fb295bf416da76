// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reading recorded files back, the way a player would.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace orvanta::test {

// Every frame of a video file, decoded with OpenCV's FFmpeg backend.
std::vector<cv::Mat> decode_frames(const std::string& path);

struct ProbeInfo {
  std::string codec;    // e.g. "mpeg4"
  std::string profile;  // e.g. "High", "Simple Profile"
  std::string pix_fmt;  // e.g. "yuv420p"
  std::string format;   // e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  int width = 0;
  int height = 0;
  int frames = 0;       // frames actually decoded by ffprobe
  std::string rate;     // the stream's frame rate, e.g. "20/1"
  double duration = 0;  // seconds the file plays
  bool clean = false;   // ffprobe reported no error
};

// A frame as FFmpeg's demuxer (what players read files with) hands it over: where its bytes
// are in the file, and whether they are all there (a frame cut off at the file's end is not).
struct DemuxedFrame {
  std::int64_t pos = -1;
  int size = 0;
  bool whole = false;
};
// Every frame FFmpeg's demuxer reads from the file, in its order, up to the first error;
// empty when it cannot open the file.
std::vector<DemuxedFrame> demuxed_frames(const std::string& path);
// How many of them are whole.
int whole_demuxed_frames(const std::string& path);

// What ffprobe says of the file's first video stream; nothing when ffprobe is not installed.
std::optional<ProbeInfo> ffprobe(const std::string& path);
bool have_ffprobe();

}  // namespace orvanta::test

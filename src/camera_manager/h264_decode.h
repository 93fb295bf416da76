// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A camera's own H.264 stream decoded on its capture thread: every access unit goes through
// the decoder (each P-frame needs the one before), but a picture is made only when asked,
// scaled to the size asked for. Not thread-safe: the capture that owns it uses it.

#include <cstddef>
#include <cstdint>

#include <opencv2/core/mat.hpp>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace orvanta {

// Whether an Annex B access unit holds an IDR slice (NAL unit type 5).
bool h264_has_idr(const std::uint8_t* data, std::size_t size);

class H264Decode {
 public:
  H264Decode();
  ~H264Decode();
  H264Decode(const H264Decode&) = delete;
  H264Decode& operator=(const H264Decode&) = delete;

  // Feeds one access unit; true when it gave a picture (kept for picture()). Before the
  // stream's first IDR there is none.
  bool decode(const std::uint8_t* data, std::size_t size);
  // The last picture decoded, as I420 of `size` (even each way; the picture's own when empty);
  // false when there is none.
  bool picture(cv::Mat& i420, cv::Size size = {});
  // The picture decoded before the last one, whole; false when there is none or it was made.
  bool previous_whole(cv::Mat& i420);

 private:
  bool _convert(const AVFrame* from, cv::Mat& i420, cv::Size size);

  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* last_ = nullptr;      // the newest picture, referenced from the decoder
  AVFrame* previous_ = nullptr;  // the one before it, while it may be wanted whole
  AVFrame* incoming_ = nullptr;
  bool has_last_ = false;
  bool has_previous_ = false;
  SwsContext* sws_ = nullptr;
};

}  // namespace orvanta

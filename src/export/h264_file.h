// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One plain MP4 of H.264, encoded picture by picture with libx264: what an export writes for
// someone else to play. Browsers, phones and messaging apps play H.264 in MP4; none plays the
// MPEG-4 Part 2 the recorder writes. The file is High profile in YUV 4:2:0 (what every
// hardware decoder takes), has a keyframe at least every H264_KEYFRAME_MS, so that a player
// seeks quickly, and its index in front of the pictures, so that a player starts before it
// has the whole file.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <opencv2/core/types.hpp>

#include "platform/os.h"

struct AVFrame;

namespace orvanta {

inline constexpr std::int64_t H264_KEYFRAME_MS = 2000;
// libx264's preset and constant quality for exports, measured on the export benchmark
// (docs/benchmarks.md): fast enough for one 720p camera at more than ten times real time on
// one core, with its pictures as sharp as the recording's.
inline constexpr const char* H264_PRESET = "superfast";
inline constexpr int H264_CRF = 23;

class H264File {
 public:
  // An encoder for pictures of `size` at `fps` (the frame rate the file states; the pictures'
  // own times say when each shows) writing into the file at `path` through `file`, which is
  // open for writing and reading and stays the caller's. `tags` go into the file's metadata.
  // Null, with `ec` set, when libx264 or the muxer cannot be set up.
  static std::unique_ptr<H264File> open(os::FileHandle file, const std::string& path, cv::Size size,
                                        int fps, const std::map<std::string, std::string>& tags,
                                        std::error_code& ec);
  ~H264File();
  H264File(const H264File&) = delete;
  H264File& operator=(const H264File&) = delete;

  // A picture of any pixel format FFmpeg converts (the decoder's, the mosaic's YUYV) and of
  // the file's size, showing from `pts_ms` for `duration_ms`, both in ms since the file's
  // first picture; pts_ms only grows.
  std::error_code write(const AVFrame& picture, std::int64_t pts_ms, std::int64_t duration_ms);
  // Encodes what the encoder still holds and writes the index in front.
  std::error_code finish();

 private:
  struct Impl;
  explicit H264File(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta

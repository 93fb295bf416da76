// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which video codec a recording is written in ("video_codec" in the settings). MPEG-4 Part 2
// is the default: least CPU, and what every file recorded before the choice existed holds.

#include <optional>
#include <string>

namespace orvanta {

enum class VideoCodec {
  Mpeg4,  // "mpeg4"
  H264,   // "h264": a hardware encoder where one works, libx264 otherwise
  // "camera": the camera's own stream kept as it comes. Not written yet: such a recording is
  // made in MPEG-4 and says so (CAMERA_STREAM_NOT_YET).
  Camera,
};

// video_codec_name(VideoCodec::H264) => "h264"
const char* video_codec_name(VideoCodec codec);
// video_codec_from_name("h264") => H264; video_codec_from_name("vp9") => nullopt
std::optional<VideoCodec> video_codec_from_name(const std::string& name);
// The codec a recording is written in when `chosen` is asked for: "camera" is not written yet.
// written_codec(VideoCodec::Camera) => Mpeg4
VideoCodec written_codec(VideoCodec chosen);

inline constexpr const char* CAMERA_STREAM_NOT_YET =
    "Recording the camera's own stream is not available yet: recording MPEG-4";

}  // namespace orvanta

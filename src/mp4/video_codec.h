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
  // "camera": the camera's own stream kept as it comes. A camera that sends MJPEG has its
  // JPEGs copied into the files; one that sends pictures (YUYV) is recorded in MPEG-4.
  Camera,
};

// video_codec_name(VideoCodec::H264) => "h264"
const char* video_codec_name(VideoCodec codec);
// video_codec_from_name("h264") => H264; video_codec_from_name("vp9") => nullopt
std::optional<VideoCodec> video_codec_from_name(const std::string& name);
// The codec pictures are encoded in when `chosen` is asked for: "camera" encodes in MPEG-4 the
// pictures of a camera that sends no stream of its own.
// written_codec(VideoCodec::Camera) => Mpeg4
VideoCodec written_codec(VideoCodec chosen);

// What the tile's tooltip says of a camera whose own stream is copied.
inline constexpr const char* CAMERA_STREAM_COPIED =
    "Recording the camera's own MJPEG stream, as it comes";
inline constexpr const char* CAMERA_H264_STREAM_COPIED =
    "Recording the camera's own H.264 stream, as it comes";
// ... and of one under "camera" that sends pictures, not a stream.
inline constexpr const char* CAMERA_SENDS_PICTURES =
    "This camera sends pictures, not a stream of its own: recording MPEG-4";
// What the log says once, when a recording under "camera" starts.
inline constexpr const char* CAMERA_STREAM_LOG =
    "Recording each camera's own stream where it sends one (MJPEG); the others in MPEG-4";
// What the Settings dialog says "camera" costs.
inline constexpr const char* CAMERA_STREAM_COST =
    "The camera's own stream: almost no CPU, files as large as the camera makes them (MJPEG: "
    "ten to twenty times MPEG-4); cameras that send pictures record MPEG-4";

}  // namespace orvanta

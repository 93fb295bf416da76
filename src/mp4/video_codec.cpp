// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/video_codec.h"

namespace orvanta {

// Maps codecs to their settings names and back; the way back compares against the names given
// here, so the two directions agree, but a new codec must also join the list in
// video_codec_from_name.
const char* video_codec_name(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Mpeg4: return "mpeg4";
    case VideoCodec::H264: return "h264";
    case VideoCodec::Camera: return "camera";
  }
  return "mpeg4";
}

std::optional<VideoCodec> video_codec_from_name(const std::string& name) {
  for (VideoCodec codec : {VideoCodec::Mpeg4, VideoCodec::H264, VideoCodec::Camera}) {
    if (name == video_codec_name(codec)) return codec;
  }
  return std::nullopt;
}

VideoCodec written_codec(VideoCodec chosen) {
  return chosen == VideoCodec::Camera ? VideoCodec::Mpeg4 : chosen;
}

}  // namespace orvanta

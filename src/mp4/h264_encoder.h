// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The H.264 encoder recordings are made with: a hardware one where the machine has one that
// works (VAAPI on Intel and AMD, V4L2 memory-to-memory on ARM boards), else libx264. Each
// candidate is tried once, with a short test encode, the first time a recording asks; the
// answer holds for the life of the program.

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core/types.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVBufferRef;
struct AVCodecContext;

namespace orvanta {

// libx264's preset for recordings, measured (docs/benchmarks.md): on two cores all three of
// ultrafast, superfast and veryfast keep 20 fps for four 640x480 or two 1280x720 cameras with
// room to spare, and veryfast's files are less than half the size of the other two's.
inline constexpr const char* RECORD_X264_PRESET = "veryfast";
inline constexpr int RECORD_X264_CRF = 23;

struct H264Encoder {
  std::string name;    // FFmpeg's: "h264_vaapi", "h264_v4l2m2m", "libx264"
  std::string device;  // the device it needs, "" for none: "/dev/dri/renderD128"
  bool operator==(const H264Encoder& other) const {
    return name == other.name && device == other.device;
  }
};

// A candidate not taken, and why: "h264_vaapi: /dev/dri/renderD128 is not there".
struct PassedOver {
  std::string name;
  std::string why;
};

struct EncoderChoice {
  std::optional<H264Encoder> chosen;  // none: not one works
  std::vector<PassedOver> passed_over;
};

// The first of `candidates` whose device is there (`device_present`; none needed counts as
// there) and whose test encode works (`try_encode` returns "" when it does, else why not).
EncoderChoice choose_encoder(const std::vector<H264Encoder>& candidates,
                             const std::function<bool(const std::string&)>& device_present,
                             const std::function<std::string(const H264Encoder&)>& try_encode);

// This platform's candidates in the order they are tried, libx264 last.
std::vector<H264Encoder> h264_candidates();

// A few frames through `encoder` at a small size: "" when packets with the stream's header
// come out, else what failed.
std::string test_encode(const H264Encoder& encoder);

// The encoder recordings use, chosen on the first call (which runs the test encodes, so not
// on a thread that must not wait) and the same on every later one.
const EncoderChoice& h264_encoder_choice();

// recording_with_text("libx264") => "Recording with libx264"
std::string recording_with_text(const std::string& encoder);
// What the log says of a choice: "Recording with libx264", then one line per candidate
// passed over ("h264_vaapi not used: /dev/dri/renderD128 is not there").
std::vector<std::string> choice_lines(const EncoderChoice& choice);

// An open encoder of H.264 at `size` and `fps`, a keyframe every `keyframe_interval` frames
// and when a frame asks for one (an IDR, so each starts a fragment), no B-frames and no
// delay, so that each frame's packet comes out as it goes in. `frame_format` is what frames
// are given in (NV12 for VAAPI, which the caller uploads into `hw_frames`, YUV420P else).
struct OpenEncoder {
  AVCodecContext* enc = nullptr;
  AVBufferRef* hw_frames = nullptr;  // VAAPI's surfaces, else null
  AVPixelFormat frame_format = AV_PIX_FMT_YUV420P;
};
// Frees what `open` holds and empties it.
void free_encoder(OpenEncoder& open);
// `global_header`: the stream's setup in the container's header (what MP4 wants).
std::error_code open_h264(const H264Encoder& encoder, cv::Size size, int fps, int keyframe_interval,
                          bool global_header, OpenEncoder& open);

}  // namespace orvanta

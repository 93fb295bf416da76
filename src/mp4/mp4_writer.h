// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One MP4 file of MPEG-4 Part 2 or H.264 video, written frame by frame with FFmpeg's libraries,
// or of a camera's own JPEGs copied as they come (Mp4Settings::copied). The
// file is fragmented (a fragment per keyframe, a keyframe at least every second), so whatever was
// written before a crash, a power cut or a full disk stays playable; a writer that fails cuts
// the file back to its last whole fragment, and removes it when no frame is left in it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "mp4/h264_encoder.h"
#include "mp4/storage.h"
#include "mp4/video_codec.h"

namespace orvanta {

// How a file is encoded. `qscale` in 2..31 is a constant quantiser (lower is better and
// larger); 0 asks for an average of `bits_per_pixel` per pixel of every frame instead.
struct Mp4Settings {
  int fps = 20;
  int qscale = 6;
  double bits_per_pixel = 0.0;
  // Frames between keyframes, and so the longest fragment a crash can lose.
  int keyframe_interval = 20;
  // Each finished fragment goes to the disk itself before the next one is written, so that
  // a power cut loses at most the fragment in progress.
  bool sync_fragments = true;
  // Wall-clock time of the first frame (pts 0) in milliseconds since 1970, stored in the
  // file's metadata (START_TIME_TAG) so that the files of one session line up; 0 leaves it out.
  std::int64_t start_time_ms = 0;
  // When the file's session began, likewise (SESSION_TAG); 0 leaves it out.
  std::int64_t session_start_ms = 0;
  std::string caption =
      std::string();  // the camera's caption, kept in CAPTION_TAG; none when empty
  // Which camera recorded the file (CAMERA_ID_TAG, CAMERA_NAME_TAG); empty ones are left out.
  std::string camera_id = {};
  std::string camera_name = {};
  // MPEG-4 Part 2 or H.264 for pictures (VideoCodec::Camera's pictures are written as MPEG-4).
  VideoCodec codec = VideoCodec::Mpeg4;
  // Set: no encoder; the file copies the camera's own packets of this codec (write_packet),
  // a fragment at least every `keyframe_interval` frames, at the packet that begins it.
  std::optional<CameraPacket::Codec> copied = std::nullopt;
  // Of such a file: what its pictures do not have burned in (CAPTION_LINE_TAG, TIMESTAMP_TAG).
  BurnedIn burned_in = {};
  // Of a file of an H.264 stream: its SPS and PPS (Annex B), for the header
  // (h264_parameter_sets of its first keyframe). Such a file's packets keep their own times,
  // in microseconds (write_packet), on an H264_STREAM_TIMESCALE clock in the file.
  std::vector<std::uint8_t> parameter_sets = {};
  // For H.264: the encoder; none for the one the program chose (h264_encoder_choice).
  std::optional<H264Encoder> h264_encoder = std::nullopt;
};

class Mp4Writer final : public FrameWriter {
 public:
  // Creates `path`, which must not exist yet, for frames of `size`. On failure returns null,
  // sets `ec` and leaves no file behind. The open file holds an exclusive advisory lock
  // (flock) until it is finished, so that no other program's repair pass touches it.
  static std::unique_ptr<Mp4Writer> open(const std::string& path, cv::Size size,
                                         const Mp4Settings& settings, std::error_code& ec);
  ~Mp4Writer() override;
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  std::error_code write(const cv::Mat& frame, std::int64_t pts, std::int64_t duration = 1) override;
  std::error_code write_packet(const CameraPacket& packet, std::int64_t pts,
                               std::int64_t duration = 1) override;
  std::error_code close() override;

  // Frames in finished fragments: what a reader finds if the program dies now.
  std::int64_t frames_safe() const;
  // FFmpeg's name of the encoder writing the file: "mpeg4", "libx264", "h264_vaapi";
  // COPIED_MJPEG for a file of the camera's own JPEGs.
  std::string encoder() const override;

 private:
  struct Impl;
  explicit Mp4Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What encoder() names a file of the camera's own JPEGs by, and one of its own H.264 stream.
inline constexpr const char* COPIED_MJPEG = "the camera's own MJPEG";
inline constexpr const char* COPIED_H264 = "the camera's own H.264";
// The clock of a file of a camera's H.264 stream: ticks a second.
inline constexpr int H264_STREAM_TIMESCALE = 90000;

// The SPS and PPS NAL units of an H.264 access unit, each behind a four-byte start code; empty
// when it has none (not a keyframe of a stream that repeats them).
std::vector<std::uint8_t> h264_parameter_sets(const CameraPacket& packet);

// MP4 files on the real disk, encoded with `settings`.
std::shared_ptr<Storage> disk_storage(Mp4Settings settings = {});

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reading a recording with FFmpeg's demuxer: Review's list and pictures, the export, the disk
// keeper and the finishing rewrite all open their files here. A reader opens a file by its
// name, or reads bytes through a callback (a file held open with its lock, the header of a
// damaged file in memory); it names the video stream and its parameters, the file's tags and
// length, and hands out packets. What went wrong comes as a kind and the system's or FFmpeg's
// own reason.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "mp4/mp4_fragments.h"

struct AVCodecParameters;
struct AVPacket;

namespace orvanta {

// Why a file could not be read.
enum class ReadFailure {
  None,
  Missing,  // no such file (any more)
  NotMp4,   // no MP4 at all (it does not begin with an ftyp box)
  Damaged,  // an MP4 whose header cannot be read (cut off, or bytes that make no sense)
  NoVideo,  // an MP4 without a video stream
  System,   // the system or FFmpeg refused (permission denied, out of memory, ...)
};

// The failure in the user's words, after "cannot read NAME: ": "no such file", "not an MP4
// file", "damaged", "no video in it", or for System the reason's failure_text ("permission
// denied").
std::string read_failure_text(ReadFailure failure, std::error_code reason);

// What a failed open of FFmpeg's (`av_code`) means, for a file that begins with an ftyp box
// or not. read_failure_of(AVERROR(ENOENT), false) => Missing;
// read_failure_of(AVERROR_INVALIDDATA, true) => Damaged; (AVERROR_INVALIDDATA, false) => NotMp4
ReadFailure read_failure_of(int av_code, bool begins_with_ftyp);

struct Mp4ReadOptions {
  // Reads on into the first packets for what the header leaves out (FFmpeg's stream info:
  // a picture's pixel format, say). Review and the export decode, so they need it; whoever
  // only wants the tags or the tracks is quicker without.
  bool stream_info = true;
  // A file without a video stream fails with NoVideo.
  bool need_video = true;
  // Checked by the demuxer while it reads: when it turns true, reading ends (AVERROR_EXIT).
  const std::atomic<bool>* abort = nullptr;
};

class Mp4Reader {
 public:
  // Opens the file at `path`.
  static Mp4Reader open(const std::string& path, const Mp4ReadOptions& options = {});
  // Reads the `size` bytes that `read` gives by position: a file already held open, or bytes
  // in memory, which `read` keeps for as long as the reader lives.
  static Mp4Reader open(ReadAt read, std::uint64_t size, const Mp4ReadOptions& options = {});

  Mp4Reader(Mp4Reader&&) noexcept;
  Mp4Reader& operator=(Mp4Reader&&) noexcept;
  ~Mp4Reader();

  bool ok() const { return failure_ == ReadFailure::None; }
  ReadFailure failure() const { return failure_; }
  // FFmpeg's or the system's reason, as av_error gives it; none for NoVideo.
  std::error_code reason() const { return reason_; }

  // Every stream of the file (valid once ok()).
  int streams() const;
  const AVCodecParameters* params(int stream) const;
  AVRational time_base(int stream) const;
  int track(int stream) const;            // its track_ID in the file
  std::int64_t frames(int stream) const;  // as the index says; 0 for a fragmented file
  // The video stream, -1 for none.
  int video_stream() const { return video_; }
  // Its parameters, which a caller may complete (a picture size the header did not say).
  AVCodecParameters* video() const;
  AVRational video_time_base() const { return time_base(video_); }
  // Milliseconds into the file of a timestamp of the video stream.
  std::int64_t video_ms(std::int64_t ts) const;
  // How long the video plays by the file's own reckoning, in ms; 0 when it does not say.
  std::int64_t duration_ms() const;

  // The file's tag `key` (START_TIME_TAG, ...), when it has one.
  std::optional<std::string> tag(const char* key) const;
  // Every tag, in the file's order.
  std::vector<std::pair<std::string, std::string>> tags() const;

  // The next packet of any stream into `packet`; false at the end or on a failure, which
  // `error`, when given, is set to (AVERROR_EOF's code at the end).
  bool read(AVPacket* packet, std::error_code* error = nullptr);
  // The next packet of the video stream; false at the end of what can be read.
  bool read_video(AVPacket* packet);
  // To the keyframe of the video stream at or before `offset_ms` into the file.
  void seek_video(std::int64_t offset_ms);

 private:
  struct Impl;
  Mp4Reader(std::unique_ptr<Impl> impl, const Mp4ReadOptions& options);

  std::unique_ptr<Impl> impl_;
  ReadFailure failure_ = ReadFailure::None;
  std::error_code reason_;
  int video_ = -1;
};

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The muxer that writes an MP4 file through a descriptor of ours (which holds the file's lock):
// the recorder's writer, the finishing rewrite and the export's stream copy each set theirs up
// here, and differ only in the streams they add, the tags and the form of the file.

#include <atomic>
#include <memory>
#include <string>
#include <system_error>

extern "C" {
#include <libavutil/rational.h>
}

#include "platform/os.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace orvanta {

enum class Mp4Form {
  // An empty moov up front and a moof per keyframe: every fragment stands on its own, so a
  // reader needs nothing from the end of the file. What the recorder writes.
  Fragmented,
  // The same, but a fragment ends only when the writer says (cut_fragment): for packets that
  // are all keyframes (MJPEG), which would otherwise make a fragment of every frame.
  FragmentedOnRequest,
  // One moov with the whole index, moved in front of the samples once they are written, for
  // every player to seek in. The muxer moves it by reading the file again through its name.
  Plain,
};

class Mp4Output {
 public:
  // A muxer for the file at `path`, written through `file` (open for writing and reading,
  // and left open: it is the caller's). Null, with `ec` set, when FFmpeg cannot make one.
  // `abort`, when given, stops a write that is under way once it turns true.
  static std::unique_ptr<Mp4Output> create(os::FileHandle file, const std::string& path,
                                           std::error_code& ec,
                                           const std::atomic<bool>* abort = nullptr);
  ~Mp4Output();
  Mp4Output(const Mp4Output&) = delete;
  Mp4Output& operator=(const Mp4Output&) = delete;

  // A stream of `params` (or, for none, of those the caller then gives params()) and
  // `time_base`; its index, or -1 with `ec` set.
  int add_stream(const AVCodecParameters* params, AVRational time_base, std::error_code& ec);
  // A stream's parameters, to be completed before write_header.
  AVCodecParameters* params(int stream) const;
  // The file's tag `key`, written with the header.
  void set_tag(const char* key, const std::string& value);

  // Writes the header of a file of `form`, with the tags of our own (metadata keys box).
  std::error_code write_header(Mp4Form form);
  // The time base the muxer chose for `stream` in write_header, which packets are in.
  AVRational time_base(int stream) const;
  // A packet as it comes (the recorder's, in order: a keyframe closes the fragment before it).
  std::error_code write(AVPacket* packet);
  // A packet, ordered among those of other streams by the muxer.
  std::error_code write_interleaved(AVPacket* packet);
  // Ends the fragment under way (Mp4Form::FragmentedOnRequest); the next packet begins one.
  std::error_code cut_fragment();
  // Pushes what the muxer holds to the file.
  std::error_code flush();
  // Writes the trailer (for a plain file: the index, moved to the front) and flushes.
  std::error_code finish();

 private:
  explicit Mp4Output(os::FileHandle file) : file_(file) {}
  // A failed call's reason: the system's, where a write of ours said one.
  std::error_code reason(int av_code) const;
  struct Io;  // the muxer's write and seek callbacks

  const os::FileHandle file_;
  AVFormatContext* fmt_ = nullptr;
  AVIOContext* io_ = nullptr;
  std::error_code write_error_;  // what the last failed write to the file said
};

}  // namespace orvanta

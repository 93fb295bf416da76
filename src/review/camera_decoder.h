// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Decodes one camera of a reviewed session on a thread of its own. The window asks for a
// moment of the session's timeline and later takes whatever picture is ready; it never waits
// for the disk or the decoder. Newest request wins: while scrubbing, moments passed over are
// never decoded.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "activity/activity.h"
#include "review/sessions.h"

namespace orvanta {

struct ReviewPicture {
  // NoSignal: the file holds a picture there, but its camera had sent nothing new for longer
  // than NO_SIGNAL_AFTER_MS (activity.h); it is not shown as if it were live.
  enum class Kind { Frame, NoRecording, Unreadable, NoSignal } kind = Kind::NoRecording;
  cv::Mat bgr;                // Frame: scaled to the requested size, aspect kept
  std::int64_t t_ms = 0;      // the moment asked for
  std::int64_t frame_ms = 0;  // Frame: wall-clock time at which the frame begins
  std::string file_name;      // Unreadable: which file
};

// The frame on show at wall-clock time `t_ms` on camera (track) `cam` of the session, at the
// size it was recorded, in BGR: what a snapshot saves; NoSignal where the file's stored
// stretches say its camera sent none. Blocks on the disk and the decoder, so
// never on the GUI thread.
ReviewPicture decode_full_frame(const Session& session, int cam, std::int64_t t_ms);

class CameraDecoder {
 public:
  CameraDecoder(Session session, int cam);
  ~CameraDecoder();
  CameraDecoder(const CameraDecoder&) = delete;
  CameraDecoder& operator=(const CameraDecoder&) = delete;

  // Shows the session at wall-clock time `t_ms`, in pictures of at most `size`.
  void request(std::int64_t t_ms, cv::Size size);
  // The newest picture not taken yet.
  std::optional<ReviewPicture> take();
  // Waits (at most `ms`) until the picture for the newest request is ready. For tests and the
  // benchmark; the window never calls it.
  bool wait_ready(int ms);

  int cam() const { return cam_; }
  // Frames decoded so far, shown or passed over.
  std::uint64_t decoded() const;

  struct Stream;

 private:
  void _loop();
  ReviewPicture _produce(std::int64_t t_ms, cv::Size size, bool& changed);

  const Session session_;
  const int cam_;

  // mutex_ guards everything down to done_; the worker alone touches stream_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::int64_t> wanted_;
  cv::Size wanted_size_;
  std::uint64_t asked_ = 0;  // requests made
  std::uint64_t answered_ = 0;
  std::optional<ReviewPicture> ready_;
  std::uint64_t decoded_ = 0;
  bool quit_ = false;

  // What was sent last (kind, file, frame, size), so that an unchanged picture is neither
  // converted nor sent again; the worker alone uses it.
  std::tuple<int, int, std::int64_t, int, int> shown_{-2, -1, -1, 0, 0};
  std::unique_ptr<Stream> stream_;  // the open file; the worker alone uses it
  // The stretches without signal of file `silent_file_` (read when a moment first falls in
  // it); the worker alone uses them.
  int silent_file_ = -1;
  std::vector<NoSignal> silent_;
  std::thread worker_;  // last
};

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Records the frames of one camera into a series of fixed-length MP4 files ("chunks") for at
// most a session limit. Two halves, one per thread: a ChunkPlanner decides, on the thread
// that hands a frame over, which chunk and which 1/fps slot the frame belongs to; an
// EncoderWorker encodes and writes on a thread of its own, fed through a small bounded queue.
// Files play at true speed: every slot holds the newest frame captured by its end. Chunks
// and the session end on the steady clock even while no frame arrives: the encoder thread
// wakes for them. Destroying the recorder finishes the open file.
//
// Every public method may be called from any thread. Locks, in the only order in which they
// may be nested:
//   1. `lock` guards planner_ and jobs_ (everything that decides);
//   2. the worker's queue_mutex_ (its queue and deadline) or its status_mutex_ (error,
//      failed chunk, open file), never both.
// The encoder thread takes `lock` only in _on_deadline, holding none of the worker's locks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "chunk_files/chunk_names.h"
#include "media/frame_sink.h"
#include "mp4/storage.h"
#include "mp4/video_codec.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "recorder/chunk_planner.h"
#include "recorder/encoder_worker.h"
#include "recorder/recording_defaults.h"

namespace orvanta {

// The recorder's MP4 files on disk at `fps` in `codec`, each naming the camera that recorded it.
std::shared_ptr<Storage> mp4_storage(double fps, const std::string& camera_id = {},
                                     const std::string& camera_name = {},
                                     VideoCodec codec = VideoCodec::Mpeg4);

// A frame sink: a capture thread hands it each frame as read (put), the same as write_frame
// with the frame's capture time.
class CameraRecorder : public FrameSink {
 public:
  static constexpr int RETRY_SECONDS = ChunkPlanner::RETRY_SECONDS;
  static constexpr int QUEUE_FRAMES = EncoderWorker::QUEUE_FRAMES;
  static constexpr int MAX_REPEAT_SECONDS = EncoderWorker::MAX_REPEAT_SECONDS;

  // Creates save_dir with its parents; throws std::filesystem::filesystem_error when it
  // cannot. chunk_minutes below 1 become 1; max_minutes is taken as given (0 or below
  // refuses every frame). Lengths beyond what the clock can hold mean "never". Only "mp4v"
  // is written; `storage` defaults to MP4 files on disk. `on_finished` hears of every file
  // finished cleanly. `continuous`: at the limit the next session begins at once (the
  // limit is then never reached, unless it is 0 or below). `caption`, the camera's, is kept
  // in every file. `on_no_signal` hears of every stretch in which a file shows no live
  // picture (the camera sent none for longer than NO_SIGNAL_AFTER_MS; the file marks it).
  CameraRecorder(std::string save_dir, int cam_index, int chunk_minutes = RECORD_CHUNK_MINUTES,
                 int max_minutes = RECORD_MAX_MINUTES, std::string fourcc_str = RECORD_FOURCC,
                 double fps = RECORD_FPS, std::shared_ptr<const Clock> clock = system_clock(),
                 std::shared_ptr<Storage> storage = nullptr, ChunkFinished on_finished = nullptr,
                 bool continuous = false, std::string caption = std::string(),
                 NoSignalHeard on_no_signal = nullptr);
  ~CameraRecorder() override;
  CameraRecorder(const CameraRecorder&) = delete;
  CameraRecorder& operator=(const CameraRecorder&) = delete;

  void start();
  // Begins the session at `at` instead (ChunkPlanner::start_at): recorders started at the
  // same moment fill the same slots.
  void start_at(SteadyTime at);
  // A frame captured now (the clock's steady reading at the call).
  bool write_frame(const cv::Mat& frame);
  // True when the frame was taken for the current chunk; false when it was refused (no
  // session, limit reached, neither BGR nor YUYV (pixels.h), the chunk's file failed and is
  // not due for another try yet). Writing happens later: its failures show in error().
  // The recorder keeps the frame's pixels, not a copy of them, until they are encoded: hand
  // each frame over in a matrix of its own and write no more into it (as a capture thread's
  // frames are, once they are handed on).
  bool write_frame(const cv::Mat& frame, SteadyTime captured_at);
  // The same, with what the camera said of the frame, for the file's timing (timing_file.h);
  // without a driver's timestamp the frame counts as taken at `captured_at`.
  bool write_frame(const cv::Mat& frame, SteadyTime captured_at, const FrameTiming& timing);
  // write_frame(frame.image, frame.captured_at, frame.timing), its refusals being normal (no
  // session, past the limit) and its failures showing in error().
  // With copy_camera_packets on, a frame's packet (the camera's own JPEG) is copied into the
  // file instead of its picture being encoded, with the same timing.
  void put(const Frame& frame) override;
  // Only frames a file will show: none while no session runs, nor one that the camera's next
  // frame will replace in its slot (ChunkPlanner::would_show).
  bool takes(SteadyTime captured_at, SteadyDuration next_in) const override;
  // Whether frames that come with the camera's own packet (Frame::packet) have it copied
  // into the files as it comes ("video_codec": "camera"); frames without one are encoded
  // as the storage says either way. Off unless set.
  void copy_camera_packets(bool copy) { copies_packets_ = copy; }
  bool copies_packets() const override { return copies_packets_.load(); }
  // While copying packets, the picture of every PICTURE_SLOTS-th slot's frame is taken whole
  // as well: what the activity scores beside the file are made from (a few a second suffice).
  static constexpr int PICTURE_SLOTS = 4;
  bool takes_beside_packet(SteadyTime captured_at, SteadyDuration next_in) const override;
  bool wants_keyframe() const override;
  // The same as write_frame for the camera's own packet, copied into the file as it is.
  bool write_packet(const CameraPacketRef& packet, SteadyTime captured_at,
                    const BurnedIn& burned_in = {}, const FrameTiming& timing = {});
  // Ends the session at this moment without waiting for the encoder: the file ends here,
  // however long the encoder still takes to write it. Stopping many recorders at once, call
  // this on each first, then stop(), so that every file ends at the same moment.
  void end_session();
  // Ends the session; returns once every file is finished.
  void stop();
  // Waits until the encoder has written everything handed to it so far, and has ended what
  // the clock has ended by now. The newest frame waits for its slot to end, so it is written
  // by the next frame, the chunk's end or stop.
  void flush();

  // Why recording fails right now, for the user to see; none while everything is written.
  std::optional<Failure> error() const;
  // Path of the current chunk's file ("" before start).
  std::string current_file() const;
  // The encoder of the last file opened ("libx264"); "" before the first.
  std::string encoder() const { return encoder_.encoder(); }
  // Slots dropped in this recorder's life because the encoder fell behind.
  std::uint64_t dropped_frames() const;
  // Frames the camera dropped (gaps in its sequence numbers) while it recorded into the
  // current chunk, and since start(), as far as the frames taken so far tell.
  struct CameraDrops {
    std::uint64_t chunk = 0;
    std::uint64_t session = 0;
  };
  CameraDrops camera_drops() const;
  // Whether the session limit has ended this session, on time whether frames kept coming or
  // not: from then on every frame is refused. True at once when the limit is 0 or below;
  // false again once end_session(), stop() or the next start() ends the session.
  bool limit_reached() const;

  const std::string save_dir;
  const int cam_index;
  const int chunk_minutes;
  const int max_minutes;
  const std::string fourcc_str;
  const double fps;
  const bool continuous;

 private:
  // Hands the planner's jobs and its next deadline to the encoder; `lock` is held.
  void _hand_over();
  // The encoder thread's call when the deadline has come.
  void _on_deadline();
  // `timing`, counted as taken at `captured_at` when the driver gave no timestamp.
  FrameTiming _taken_when(const FrameTiming& timing, SteadyTime captured_at) const;
  // Notes the camera's drop count of a frame just taken; `lock` is held.
  void _count_drops(const FrameTiming& timing);

  const std::shared_ptr<const Clock> clock_;
  std::atomic<bool> copies_packets_{false};

  mutable std::mutex lock;
  ChunkPlanner planner_;
  Jobs jobs_;  // reused, empty between calls
  // The camera's drop count (FrameTiming::dropped) at the first frame taken since start()
  // and in the current chunk, and at the last frame taken; `lock` guards them too.
  std::optional<std::uint64_t> session_drops_from_;
  std::uint64_t chunk_drops_from_ = 0;
  std::uint64_t drops_chunk_ = 0;  // the chunk chunk_drops_from_ is of
  std::uint64_t drops_now_ = 0;

  EncoderWorker encoder_;  // last: its thread calls back into the members above
};

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A recorder's encoder thread. It alone opens, writes and finishes the chunk files, carrying
// out the planner's jobs in order, and says how that goes: the failure a user should see, the
// chunk whose file failed, the file being written. Jobs come through a bounded queue; when
// the encoder falls behind, frames that may be dropped are counted instead of queued.
//
// It also keeps time for its owner: once the clock reaches the deadline the owner set, the
// thread calls `on_deadline`, so that chunks and sessions end on time with no frame arriving.
//
// Locks: queue_mutex_ guards queue_, queued_frames_, busy_, quit_ and deadline_;
// status_mutex_ guards error_, failed_, file_path_, file_chunk_ and encoder_. Neither is held while
// the other is taken, nor while a job is carried out or `on_deadline` runs. Owners may call
// in while holding a lock of their own, which the thread must then never hold when it calls
// back: it holds none.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "activity/activity.h"
#include "chunk_files/timing_file.h"
#include "mp4/storage.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "recorder/chunk_planner.h"
#include "recorder/recording_defaults.h"

namespace orvanta {

// Told, on the recorder's encoder thread, of each stretch in which the chunk file at `path`
// shows no live picture (activity.h), once its marked pictures are written; it must return
// quickly.
using NoSignalHeard = std::function<void(const std::string& path, const NoSignal& stretch)>;

class EncoderWorker {
 public:
  // Frames waiting for the encoder at most; more are dropped, slot by slot.
  static constexpr int QUEUE_FRAMES = 8;
  // A frame shown longer than this is written once with its duration instead of slot by slot.
  static constexpr int MAX_REPEAT_SECONDS = 5;

  struct Setup {
    std::string thread_name;  // "cam0-encode"
    std::string save_dir;
    std::string fourcc_str = RECORD_FOURCC;
    double fps = RECORD_FPS;
    std::shared_ptr<Storage> storage;
    std::shared_ptr<const Clock> clock;
    std::function<void()> on_deadline;  // runs on the encoder thread
    ChunkFinished on_finished;          // may be empty
    NoSignalHeard on_no_signal;         // may be empty
    std::string caption;                // kept in every file, where the storage can
  };

  // Starts the thread.
  explicit EncoderWorker(Setup setup);
  // Carries out every job still queued, finishes the open file and joins the thread.
  ~EncoderWorker();
  EncoderWorker(const EncoderWorker&) = delete;
  EncoderWorker& operator=(const EncoderWorker&) = delete;

  // Queues `jobs` (and empties it) and sets the next deadline, NEVER for none.
  void push(Jobs& jobs, SteadyTime deadline);
  // Waits until every job queued so far is done and every deadline the clock has passed by
  // now is handled.
  void flush();

  // Why the files fail right now; none while they are written.
  std::optional<Failure> error() const;
  // The chunk whose file failed last, and when; chunk 0 when none did.
  FileFailure failure() const;
  // The path of the file opened for `chunk`, if one was.
  std::optional<std::string> file_of(std::uint64_t chunk) const;
  // The encoder of the last file opened, as its writer names it; "" before the first.
  std::string encoder() const;
  // Slots dropped because the encoder fell behind.
  std::uint64_t dropped() const { return dropped_.load(); }

 private:
  void _run();
  // The next job, or none when the deadline came (sets `due`) or the thread is to end.
  std::optional<Job> _next(bool& due);
  void _handle(Job& job);
  void _open_file(const BeginFile& job);
  void _write_frame(const ShowFrame& job);
  // `shown`'s packet, or else its frame, in `count` slots from `pts`.
  std::error_code _write_slots(const ShowFrame& shown, std::int64_t pts, std::int64_t count);
  void _finish_file(SteadyTime at);
  void _fail(Failure failure, SteadyTime at);

  const Setup setup_;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Job> queue_;
  int queued_frames_ = 0;
  bool busy_ = false;  // a job or the deadline is being handled
  bool quit_ = false;
  SteadyTime deadline_ = NEVER;
  std::atomic<std::uint64_t> dropped_{0};

  mutable std::mutex status_mutex_;
  std::optional<Failure> error_;
  FileFailure failed_;
  std::string file_path_;
  std::uint64_t file_chunk_ = 0;
  std::string encoder_;

  // The thread's own.
  std::unique_ptr<FrameWriter> writer_;
  std::string writer_path_;
  bool writer_failed_ = false;  // a frame of the open file failed
  std::uint64_t writer_chunk_ = 0;
  std::optional<std::int64_t> first_slot_;      // of the open file: its pts 0
  std::optional<std::int64_t> last_stream_us_;  // of a file of a stream: its last packet's time
  std::int64_t file_start_ms_ = 0;              // the open file's pts 0 on the wall clock
  TimingWriter timing_;                         // the open file's timing, beside it
  FrameTiming last_timing_;                     // of the frame written last

  std::thread thread_;  // last: started when everything above exists
};

}  // namespace orvanta

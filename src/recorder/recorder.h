#pragma once
// Records the frames of one camera into a series of fixed-length MP4 files ("chunks") for at
// most a session limit. The caller's thread only decides, by each frame's capture time, which
// chunk and which 1/fps slot the frame belongs to; the recorder's own encoder thread encodes
// and writes, fed through a small bounded queue. Files play at true speed: every slot holds
// the newest frame captured by its end. Destroying the recorder finishes the open file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <opencv2/core/mat.hpp>

#include "recorder/clock.h"
#include "recorder/storage.h"
#include "theme/theme.h"

namespace orvanta {

// The clock's reading as local wall-clock time, the time that names the files.
std::tm local_time(TimePoint t);

// chunk_file_name("rec", 0, <2026-12-15 10:15:00>) => "rec/cam0_20261215_101500.mp4"
// (the folder and the name joined with the platform's separator).
std::string chunk_file_name(const std::string& save_dir, int cam_index, const std::tm& local);

// free_file_name("rec/cam0_20261215_101500.mp4") => the same path when no such file exists,
// else "rec/cam0_20261215_101500_1.mp4", "_2", ... whichever is free first.
std::string free_file_name(const std::string& path);

// Told the path of each chunk file that was finished without a failure, on the recorder's
// encoder thread; it must return quickly.
using ChunkFinished = std::function<void(const std::string& path)>;

class CameraRecorder {
 public:
  // A failed file is given up and a new one tried after this many seconds.
  static constexpr int RETRY_SECONDS = 3;
  // Frames waiting for the encoder at most; more are dropped, slot by slot.
  static constexpr int QUEUE_FRAMES = 8;
  // A camera silent for longer than this is not repeated slot by slot: its last frame is
  // written once and held on screen until the next one, which keeps the time just as true.
  static constexpr int MAX_REPEAT_SECONDS = 5;

  // Creates save_dir with its parents; throws std::filesystem::filesystem_error when it
  // cannot. chunk_minutes below 1 become 1; max_minutes is taken as given (0 or below
  // refuses every frame). Only "mp4v" is written; `storage` defaults to MP4 files on disk.
  CameraRecorder(std::string save_dir, int cam_index, int chunk_minutes = RECORD_CHUNK_MINUTES,
                 int max_minutes = RECORD_MAX_MINUTES, std::string fourcc_str = "mp4v",
                 double fps = 20.0, std::shared_ptr<const Clock> clock = system_clock(),
                 std::shared_ptr<Storage> storage = nullptr, ChunkFinished on_finished = nullptr);
  ~CameraRecorder();
  CameraRecorder(const CameraRecorder&) = delete;
  CameraRecorder& operator=(const CameraRecorder&) = delete;

  void start();
  // A frame captured now (the clock's steady reading at the call).
  bool write_frame(const cv::Mat& frame);
  // True when the frame was taken for the current chunk; false when it was refused (no
  // session, limit reached, empty or not 8-bit BGR, the chunk's file failed and is not due
  // for another try yet). Writing happens later: its failures show in error().
  bool write_frame(const cv::Mat& frame, SteadyTime captured_at);
  // Ends the session at this moment without waiting for the encoder: the file ends here,
  // however long the encoder still takes to write it. Stopping many recorders at once, call
  // this on each first, then stop(), so that every file ends at the same moment.
  void end_session();
  // Ends the session; returns once every file is finished.
  void stop();
  // Waits until the encoder has written everything handed to it so far. The newest frame
  // waits for its slot to end, so it is written by the next frame, the chunk's end or stop.
  void flush();

  // Why recording fails right now ("" while everything is written), for the user to see.
  std::string error() const;
  // Path of the current chunk's file ("" before start).
  std::string current_file() const;
  // Slots dropped in this recorder's life because the encoder fell behind.
  std::uint64_t dropped_frames() const;
  // Whether the session limit has ended this session: from then on every frame is refused
  // until the next start(). True at once when the limit is 0 or below.
  bool limit_reached() const;

  const std::string save_dir;
  const int cam_index;
  const int chunk_minutes;
  const int max_minutes;
  const std::string fourcc_str;
  const double fps;

 private:
  // What the caller's thread hands the encoder thread. A run shows `frame` in `count`
  // consecutive slots from `slot`; Begin and End frame one chunk's file.
  struct Job {
    enum Kind { Begin, Run, End } kind;
    std::uint64_t chunk = 0;
    std::string path;  // Begin
    cv::Size size;     // Begin
    cv::Mat frame;     // Run
    std::int64_t slot = 0;
    std::int64_t count = 0;
    SteadyTime at{};   // capture time of the frame (Begin) or of the slot (Run); chunk end (End)
    TimePoint wall{};  // Begin: wall-clock time at which the file's first slot begins
  };

  // Caller side; every helper expects `lock` to be held.
  std::string _new_filename(TimePoint now) const;
  void _start_new_chunk_if_needed(SteadyTime now);
  bool _session_exceeded(SteadyTime now) const;
  bool _chunk_due(SteadyTime now) const;
  std::int64_t _slot_of(SteadyTime t) const;
  void _take(const cv::Mat& frame, SteadyTime t);
  void _end_chunk(SteadyTime end);
  // The capture time at which the current chunk's file failed, if it did.
  std::optional<SteadyTime> _file_failed() const;
  void _emit(cv::Mat frame, std::int64_t slot, std::int64_t count, bool may_drop = true);
  void _push(Job job);

  // Encoder side: only its thread runs these.
  void _encoder_loop();
  void _handle(Job& job);
  void _open_file(const Job& job);
  void _write_run(const Job& job);
  void _finish_file(SteadyTime at);
  void _fail(const std::string& reason, SteadyTime at);

  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<Storage> storage_;
  const ChunkFinished on_finished_;
  const SteadyTime::duration slot_length_;

  mutable std::mutex lock;  // the caller side's state below
  std::optional<SteadyTime> session_start_time;
  std::optional<SteadyTime> chunk_start_time;
  bool limit_reached_ = false;
  SteadyTime last_capture_{};
  std::uint64_t chunk_id_ = 0;
  bool chunk_has_file_ = false;  // its Begin is sent: the chunk had a frame
  cv::Size chunk_size_;
  cv::Mat held_;  // the newest frame, not yet handed over, for slot held_slot_
  std::int64_t held_slot_ = 0;

  // Hand-over to the encoder thread.
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Job> queue_;
  int queued_runs_ = 0;
  bool encoder_busy_ = false;
  bool quit_ = false;
  std::atomic<std::uint64_t> dropped_{0};

  // What the encoder thread reports back.
  mutable std::mutex status_mutex_;
  std::string error_;
  std::uint64_t failed_chunk_ = 0;  // the chunk whose file failed, 0 for none
  SteadyTime failed_at_{};          // capture time of the frame that found the failure
  std::string current_filename;
  std::uint64_t named_chunk_ = 0;  // the chunk current_filename belongs to

  // Owned by the encoder thread.
  std::unique_ptr<FrameWriter> writer_;
  std::string writer_path_;
  bool writer_failed_ = false;
  std::uint64_t writer_chunk_ = 0;
  std::optional<std::int64_t> first_slot_;  // of the open file: its pts 0

  std::thread encoder_;  // last: started when everything above exists
};

}  // namespace orvanta

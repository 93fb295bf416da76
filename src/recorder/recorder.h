#pragma once
// Records the frames of one camera into a series of fixed-length MP4 files ("chunks") for
// at most a session limit. It has no timer or thread of its own: it acts when started,
// stopped or handed a frame. Destroying it finishes the open file.

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include "recorder/clock.h"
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

class CameraRecorder {
 public:
  // Creates save_dir with its parents; throws std::filesystem::filesystem_error when it
  // cannot. chunk_minutes below 1 become 1; max_minutes is taken as given (0 or below
  // refuses every frame).
  CameraRecorder(std::string save_dir, int cam_index, int chunk_minutes = RECORD_CHUNK_MINUTES,
                 int max_minutes = RECORD_MAX_MINUTES, std::string fourcc_str = "mp4v",
                 double fps = 20.0, std::shared_ptr<const Clock> clock = system_clock());
  ~CameraRecorder();
  CameraRecorder(const CameraRecorder&) = delete;
  CameraRecorder& operator=(const CameraRecorder&) = delete;

  void start();
  // True when the frame went into the current chunk's file; false when it was refused (no
  // session, limit reached, empty or not 8-bit BGR) or could not be written (see error()).
  bool write_frame(const cv::Mat& frame);
  void stop();

  // The last writing failure ("" while everything is written), for the user to see.
  std::string error() const;
  // Path of the current chunk's file ("" before start).
  std::string current_file() const;

  const std::string save_dir;
  const int cam_index;
  const int chunk_minutes;
  const int max_minutes;
  const std::string fourcc_str;
  const double fps;

 private:
  // Every helper below expects `lock` to be held by its caller.
  std::string _new_filename(TimePoint now) const;
  void _start_new_chunk_if_needed(TimePoint now);
  bool _session_exceeded(TimePoint now) const;
  void _open_writer(cv::Size size);
  void _release_writer();

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex lock;
  std::unique_ptr<cv::VideoWriter> writer;
  cv::Size writer_size;
  bool writer_failed = false;  // this chunk's file could not be opened; retried next chunk
  std::string current_filename;
  std::optional<TimePoint> chunk_start_time;
  std::optional<TimePoint> session_start_time;
  std::string last_error;
};

}  // namespace orvanta

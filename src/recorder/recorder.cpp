#include "recorder/recorder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

double seconds_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

// A missing name is free; so is one we cannot even inspect (the open that follows will
// fail and say so). Anything present, dangling links included, is taken.
bool name_taken(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::tm local_time(TimePoint t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

std::string chunk_file_name(const std::string& save_dir, int cam_index, const std::tm& local) {
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y%m%d_%H%M%S", &local);
  const std::string name = "cam" + std::to_string(cam_index) + "_" + ts + ".mp4";
  return (fs::path(save_dir) / name).string();
}

std::string free_file_name(const std::string& path) {
  const fs::path plain(path);
  if (!name_taken(plain)) return path;
  const fs::path folder = plain.parent_path();
  const std::string stem = plain.stem().string();
  const std::string ext = plain.extension().string();
  for (int n = 1;; ++n) {
    const fs::path candidate = folder / (stem + "_" + std::to_string(n) + ext);
    if (!name_taken(candidate)) return candidate.string();
  }
}

CameraRecorder::CameraRecorder(std::string save_dir_, int cam_index_, int chunk_minutes_,
                               int max_minutes_, std::string fourcc_str_, double fps_,
                               std::shared_ptr<const Clock> clock)
    : save_dir(std::move(save_dir_)),
      cam_index(cam_index_),
      chunk_minutes(std::max(1, chunk_minutes_)),
      max_minutes(max_minutes_),
      fourcc_str(std::move(fourcc_str_)),
      fps(fps_),
      clock_(clock ? std::move(clock) : system_clock()) {
  // Throws filesystem_error when the folder cannot be made, including when a file sits
  // where it should be.
  fs::create_directories(save_dir);
}

CameraRecorder::~CameraRecorder() {
  std::lock_guard<std::mutex> guard(lock);
  _release_writer();
}

void CameraRecorder::start() {
  std::lock_guard<std::mutex> guard(lock);
  const TimePoint now = clock_->now();
  session_start_time = now;
  _start_new_chunk_if_needed(now);
}

bool CameraRecorder::write_frame(const cv::Mat& frame) {
  // The writer is opened for colour frames and silently drops anything else.
  if (frame.empty() || frame.type() != CV_8UC3) return false;

  // One locked section for the whole frame: the session test reads the same fields that
  // start() and stop() change.
  std::lock_guard<std::mutex> guard(lock);
  if (!session_start_time) return false;
  const TimePoint arrived = clock_->now();
  if (_session_exceeded(arrived)) {
    // Finish the session's last file now instead of leaving it open until stop().
    _release_writer();
    return false;
  }

  // The writer drops frames of any other size without a word, so a camera that changes its
  // mode begins a new chunk of the new size at this frame.
  if (writer && frame.size() != writer_size) _start_new_chunk_if_needed(arrived);
  // A chunk whose file failed to open stays without one: its frames are reported unwritten
  // and the next chunk tries again.
  if (!writer && !writer_failed) _open_writer(frame.size());
  bool written = writer != nullptr;
  if (written) {
    try {
      writer->write(frame);
    } catch (const cv::Exception&) {
      written = false;
      last_error = "cannot write " + fs::path(current_filename).filename().string();
    }
  }

  // Read again after encoding: the frame that reaches the chunk's length ends the chunk, and
  // the next chunk starts at that moment.
  const TimePoint now = clock_->now();
  if (seconds_between(*chunk_start_time, now) >= chunk_minutes * 60.0) {
    if (!_session_exceeded(now)) {
      _start_new_chunk_if_needed(now);
    } else {
      _release_writer();
      session_start_time.reset();
      chunk_start_time.reset();
    }
  }
  return written;
}

void CameraRecorder::stop() {
  std::lock_guard<std::mutex> guard(lock);
  _release_writer();
  session_start_time.reset();
  chunk_start_time.reset();
}

std::string CameraRecorder::error() const {
  std::lock_guard<std::mutex> guard(lock);
  return last_error;
}

std::string CameraRecorder::current_file() const {
  std::lock_guard<std::mutex> guard(lock);
  return current_filename;
}

std::string CameraRecorder::_new_filename(TimePoint now) const {
  return chunk_file_name(save_dir, cam_index, local_time(now));
}

void CameraRecorder::_start_new_chunk_if_needed(TimePoint now) {
  _release_writer();
  writer_failed = false;
  chunk_start_time = now;
  current_filename = _new_filename(now);
}

bool CameraRecorder::_session_exceeded(TimePoint now) const {
  if (!session_start_time) return false;
  return seconds_between(*session_start_time, now) / 60.0 >= max_minutes;
}

void CameraRecorder::_open_writer(cv::Size size) {
  // Never overwrite: an earlier chunk begun within the same second keeps its file.
  current_filename = free_file_name(current_filename);
  auto opened = std::make_unique<cv::VideoWriter>();
  bool ok = false;
  if (fourcc_str.size() == 4) {
    const int fourcc =
        cv::VideoWriter::fourcc(fourcc_str[0], fourcc_str[1], fourcc_str[2], fourcc_str[3]);
    try {
      ok = opened->open(current_filename, cv::CAP_FFMPEG, fourcc, fps, size, true);
    } catch (const cv::Exception&) {
      ok = false;
    }
  }
  if (ok) {
    writer = std::move(opened);
    writer_size = size;
    last_error.clear();
  } else {
    writer_failed = true;
    last_error = "cannot write " + fs::path(current_filename).filename().string();
  }
}

void CameraRecorder::_release_writer() {
  if (!writer) return;
  try {
    writer->release();
  } catch (...) {
    // Nothing useful to do about a file that will not close; the next chunk starts afresh.
  }
  writer.reset();
}

}  // namespace orvanta

#include "recorder/recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

using SteadyDuration = SteadyTime::duration;

SteadyDuration minutes(int m) {
  return std::chrono::duration_cast<SteadyDuration>(std::chrono::minutes(m));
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
                               std::shared_ptr<const Clock> clock, std::shared_ptr<Storage> storage,
                               ChunkFinished on_finished)
    : save_dir(std::move(save_dir_)),
      cam_index(cam_index_),
      chunk_minutes(std::max(1, chunk_minutes_)),
      max_minutes(max_minutes_),
      fourcc_str(std::move(fourcc_str_)),
      fps(fps_ > 0 ? fps_ : 20.0),
      clock_(clock ? std::move(clock) : system_clock()),
      on_finished_(std::move(on_finished)),
      slot_length_(
          std::chrono::duration_cast<SteadyDuration>(std::chrono::duration<double>(1.0 / fps))) {
  // Throws filesystem_error when the folder cannot be made, including when a file sits
  // where it should be.
  fs::create_directories(save_dir);
  if (storage) {
    storage_ = std::move(storage);
  } else {
    Mp4Settings settings;
    settings.fps = static_cast<int>(std::lround(fps));
    settings.keyframe_interval = settings.fps;
    storage_ = disk_storage(settings);
  }
  encoder_ = std::thread([this] { _encoder_loop(); });
}

CameraRecorder::~CameraRecorder() {
  stop();
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    quit_ = true;
  }
  queue_changed_.notify_all();
  encoder_.join();
}

void CameraRecorder::start() {
  std::lock_guard<std::mutex> guard(lock);
  const SteadyTime now = clock_->steady();
  _end_chunk(now);
  session_start_time = now;
  last_capture_ = now;
  limit_reached_ = max_minutes <= 0;
  _start_new_chunk_if_needed(now);
}

bool CameraRecorder::write_frame(const cv::Mat& frame) {
  return write_frame(frame, clock_->steady());
}

bool CameraRecorder::write_frame(const cv::Mat& frame, SteadyTime captured_at) {
  if (frame.empty() || frame.type() != CV_8UC3) return false;

  std::lock_guard<std::mutex> guard(lock);
  if (!session_start_time || limit_reached_) return false;
  // Time never runs backwards inside a file: a frame that overtakes an earlier one counts as
  // captured together with it.
  const SteadyTime t = std::max(captured_at, last_capture_);
  last_capture_ = t;
  if (_session_exceeded(t)) {
    // Finish the session's last file now, at the limit, instead of leaving it open until stop().
    _end_chunk(*session_start_time + minutes(max_minutes));
    limit_reached_ = true;
    return false;
  }

  if (const std::optional<SteadyTime> failed = _file_failed()) {
    if (t - *failed < std::chrono::seconds(RETRY_SECONDS)) return false;
    _start_new_chunk_if_needed(t);  // a new file, named after this moment
  }
  // A camera that changes its mode begins a new chunk of the new size at this frame.
  if (chunk_has_file_ && frame.size() != chunk_size_) _start_new_chunk_if_needed(t);

  _take(frame, t);
  // The frame that reaches the chunk's length is its last; the next chunk starts at it.
  if (_chunk_due(t)) _start_new_chunk_if_needed(t);
  return true;
}

void CameraRecorder::end_session() {
  std::lock_guard<std::mutex> guard(lock);
  if (session_start_time && !limit_reached_) {
    const SteadyTime limit = *session_start_time + minutes(std::max(0, max_minutes));
    _end_chunk(std::min(std::max(clock_->steady(), last_capture_), limit));
  }
  session_start_time.reset();
  chunk_start_time.reset();
  limit_reached_ = false;
}

void CameraRecorder::stop() {
  end_session();
  flush();
}

void CameraRecorder::flush() {
  std::unique_lock<std::mutex> hold(queue_mutex_);
  queue_changed_.wait(hold, [this] { return queue_.empty() && !encoder_busy_; });
}

std::string CameraRecorder::error() const {
  std::lock_guard<std::mutex> hold(status_mutex_);
  return error_;
}

std::string CameraRecorder::current_file() const {
  std::lock_guard<std::mutex> hold(status_mutex_);
  return current_filename;
}

std::uint64_t CameraRecorder::dropped_frames() const { return dropped_.load(); }

bool CameraRecorder::limit_reached() const {
  std::lock_guard<std::mutex> guard(lock);
  return limit_reached_;
}

std::string CameraRecorder::_new_filename(TimePoint now) const {
  return chunk_file_name(save_dir, cam_index, local_time(now));
}

void CameraRecorder::_start_new_chunk_if_needed(SteadyTime now) {
  _end_chunk(now);
  // Slots lie on one grid of the steady clock, whatever the chunk and the camera: cameras
  // recorded together then show the same moments slot for slot, and their files line up to
  // the slot in review.
  chunk_start_time = SteadyTime((now.time_since_epoch() / slot_length_) * slot_length_);
  ++chunk_id_;
  chunk_has_file_ = false;
  std::lock_guard<std::mutex> hold(status_mutex_);
  current_filename = _new_filename(clock_->now());
  named_chunk_ = chunk_id_;
}

bool CameraRecorder::_session_exceeded(SteadyTime now) const {
  if (!session_start_time) return false;
  return now - *session_start_time >= minutes(max_minutes);
}

bool CameraRecorder::_chunk_due(SteadyTime now) const {
  return chunk_start_time && now - *chunk_start_time >= minutes(chunk_minutes);
}

std::int64_t CameraRecorder::_slot_of(SteadyTime t) const {
  return static_cast<std::int64_t>((t - *chunk_start_time) / slot_length_);
}

void CameraRecorder::_take(const cv::Mat& frame, SteadyTime t) {
  if (!chunk_has_file_) {
    chunk_has_file_ = true;
    chunk_size_ = frame.size();
    // The file's pts 0 is the start of this frame's slot; its wall-clock time lines the
    // files of one session up with each other.
    const SteadyTime slot_start = *chunk_start_time + _slot_of(t) * slot_length_;
    const TimePoint wall = clock_->now() - std::chrono::duration_cast<TimePoint::duration>(
                                               clock_->steady() - slot_start);
    std::lock_guard<std::mutex> hold(status_mutex_);
    _push(Job{Job::Begin, chunk_id_, current_filename, chunk_size_, {}, 0, 0, t, wall});
  }
  const std::int64_t slot = _slot_of(t);
  // The held frame owns every slot from its own up to this frame's; a frame in the same slot
  // simply replaces it (a camera faster than the file's rate).
  if (!held_.empty() && slot > held_slot_) _emit(std::move(held_), held_slot_, slot - held_slot_);
  frame.copyTo(held_);  // reuses the buffer of a frame replaced within its slot
  held_slot_ = slot;
}

// Hands over the held frame, shown until `end`, and closes the chunk's file.
void CameraRecorder::_end_chunk(SteadyTime end) {
  if (!chunk_start_time) return;
  if (!held_.empty()) {
    // Slots up to and including the one that `end` falls into.
    const SteadyDuration since = end - *chunk_start_time;
    const std::int64_t last =
        static_cast<std::int64_t>((since + slot_length_ - SteadyDuration(1)) / slot_length_);
    // Never dropped: it carries the file's time to its end.
    _emit(std::move(held_), held_slot_, std::max<std::int64_t>(1, last - held_slot_), false);
    held_.release();
  }
  if (chunk_has_file_) _push(Job{Job::End, chunk_id_, {}, {}, {}, 0, 0, end});
  chunk_has_file_ = false;
  chunk_start_time.reset();
}

std::optional<SteadyTime> CameraRecorder::_file_failed() const {
  std::lock_guard<std::mutex> hold(status_mutex_);
  if (failed_chunk_ == 0 || failed_chunk_ != chunk_id_) return std::nullopt;
  return failed_at_;
}

void CameraRecorder::_emit(cv::Mat frame, std::int64_t slot, std::int64_t count, bool may_drop) {
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    if (may_drop && queued_runs_ >= QUEUE_FRAMES) {
      // The encoder is behind: these slots stay empty in the file, and the frame before them
      // is shown for their time, which stays true.
      dropped_ += static_cast<std::uint64_t>(count);
      return;
    }
  }
  const SteadyTime at = *chunk_start_time + slot * slot_length_;
  _push(Job{Job::Run, chunk_id_, {}, {}, std::move(frame), slot, count, at});
}

void CameraRecorder::_push(Job job) {
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    if (job.kind == Job::Run) ++queued_runs_;
    queue_.push_back(std::move(job));
  }
  queue_changed_.notify_all();
}

void CameraRecorder::_encoder_loop() {
  // Encoding runs at the program's normal priority: recording is what the program is for,
  // so under load it is the live view that gives way (its pump shows only the newest frame),
  // not the files, and another program on the machine does not starve the encoders either.
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(queue_mutex_);
      queue_changed_.wait(hold, [this] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) break;  // quit, with nothing left to write
      job = std::move(queue_.front());
      queue_.pop_front();
      if (job.kind == Job::Run) --queued_runs_;
      encoder_busy_ = true;
    }
    _handle(job);
    job.frame.release();
    {
      std::lock_guard<std::mutex> hold(queue_mutex_);
      encoder_busy_ = false;
    }
    queue_changed_.notify_all();
  }
  _finish_file(SteadyTime{});
}

void CameraRecorder::_handle(Job& job) {
  switch (job.kind) {
    case Job::Begin:
      _finish_file(job.at);
      _open_file(job);
      break;
    case Job::Run:
      if (writer_ && writer_chunk_ == job.chunk) _write_run(job);
      break;
    case Job::End:
      if (writer_chunk_ == job.chunk) _finish_file(job.at);
      break;
  }
}

void CameraRecorder::_open_file(const Job& job) {
  writer_chunk_ = job.chunk;
  first_slot_.reset();
  if (fourcc_str != "mp4v") return _fail("codec " + fourcc_str + " not supported", job.at);
  std::error_code ec;
  // The folder may have been removed since the last file.
  fs::create_directories(save_dir, ec);
  if (ec) return _fail(failure_text(ec), job.at);
  const fs::space_info room = storage_->space(save_dir, ec);
  if (!ec && room.available < free_space_margin(room.capacity))
    return _fail("disk almost full", job.at);
  // Never overwrite: an earlier chunk begun within the same second keeps its file.
  const std::string path = free_file_name(job.path);
  writer_ = storage_->open_at(path, job.size, job.wall, ec);
  writer_path_ = path;
  writer_failed_ = false;
  if (!writer_)
    return _fail(failure_text(ec ? ec : std::make_error_code(std::errc::io_error)), job.at);
  std::lock_guard<std::mutex> hold(status_mutex_);
  error_.clear();
  if (named_chunk_ == job.chunk) current_filename = path;
}

void CameraRecorder::_write_run(const Job& job) {
  if (!first_slot_) first_slot_ = job.slot;
  const std::int64_t pts = job.slot - *first_slot_;
  const std::int64_t most = static_cast<std::int64_t>(MAX_REPEAT_SECONDS * fps);
  std::error_code ec;
  if (job.count > most) {
    ec = writer_->write(job.frame, pts, job.count);
  } else {
    for (std::int64_t k = 0; k < job.count && !ec; ++k) ec = writer_->write(job.frame, pts + k);
  }
  if (ec) {
    writer_failed_ = true;
    _fail(failure_text(ec), job.at);
    _finish_file(job.at);
  }
}

void CameraRecorder::_finish_file(SteadyTime at) {
  if (!writer_) return;
  const std::error_code ec = writer_->close();
  writer_.reset();
  if (ec) _fail(failure_text(ec), at);
  if (!ec && !writer_failed_ && on_finished_) on_finished_(writer_path_);
}

void CameraRecorder::_fail(const std::string& reason, SteadyTime at) {
  std::lock_guard<std::mutex> hold(status_mutex_);
  error_ = reason;
  failed_chunk_ = writer_chunk_;
  failed_at_ = at;
}

}  // namespace orvanta

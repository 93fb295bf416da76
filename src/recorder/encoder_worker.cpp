// SPDX-License-Identifier: GPL-2.0-or-later
#include "recorder/encoder_worker.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "chunk_files/chunk_names.h"
#include "platform/os.h"
#include "recorder/no_signal_picture.h"

namespace orvanta {

namespace fs = std::filesystem;

EncoderWorker::EncoderWorker(Setup setup) : setup_(std::move(setup)) {
  thread_ = std::thread([this] { _run(); });
}

EncoderWorker::~EncoderWorker() {
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    quit_ = true;
  }
  queue_changed_.notify_all();
  thread_.join();
}

void EncoderWorker::push(Jobs& jobs, SteadyTime deadline) {
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    for (Job& job : jobs) {
      if (auto* show = std::get_if<ShowFrame>(&job)) {
        if (show->may_drop && queued_frames_ >= QUEUE_FRAMES) {
          // These slots stay empty in the file, and the frame before them is shown for
          // their time, which stays true.
          dropped_ += static_cast<std::uint64_t>(show->slot_count);
          continue;
        }
        ++queued_frames_;
      }
      queue_.push_back(std::move(job));
    }
    deadline_ = deadline;
  }
  jobs.clear();
  queue_changed_.notify_all();
}

void EncoderWorker::flush() {
  std::unique_lock<std::mutex> hold(queue_mutex_);
  const SteadyTime now = setup_.clock->steady();
  queue_changed_.notify_all();  // the thread reads the clock again
  queue_changed_.wait(hold, [&] { return queue_.empty() && !busy_ && deadline_ > now; });
}

std::optional<Failure> EncoderWorker::error() const {
  std::lock_guard<std::mutex> hold(status_mutex_);
  return error_;
}

FileFailure EncoderWorker::failure() const {
  std::lock_guard<std::mutex> hold(status_mutex_);
  return failed_;
}

std::string EncoderWorker::encoder() const {
  std::lock_guard<std::mutex> hold(status_mutex_);
  return encoder_;
}

std::optional<std::string> EncoderWorker::file_of(std::uint64_t chunk) const {
  std::lock_guard<std::mutex> hold(status_mutex_);
  if (chunk == 0 || chunk != file_chunk_) return std::nullopt;
  return file_path_;
}

void EncoderWorker::_run() {
  // Encoding runs at the program's normal priority: recording is what the program is for,
  // so under load it is the live view that gives way (its pump shows only the newest frame),
  // not the files, and another program on the machine does not starve the encoders either.
  // As batch work it keeps that share, but does not cut in on the window when it wakes.
  os::name_this_thread(setup_.thread_name);
  os::mark_this_thread_batch();
  for (;;) {
    bool due = false;
    std::optional<Job> job = _next(due);
    if (!job && !due) break;
    if (job)
      _handle(*job);
    else
      setup_.on_deadline();
    job.reset();  // the frame's pixels go here, not under the lock
    {
      std::lock_guard<std::mutex> hold(queue_mutex_);
      busy_ = false;
    }
    queue_changed_.notify_all();
  }
  _finish_file(SteadyTime{});
}

std::optional<Job> EncoderWorker::_next(bool& due) {
  std::unique_lock<std::mutex> hold(queue_mutex_);
  for (;;) {
    if (!queue_.empty()) {
      std::optional<Job> job(std::move(queue_.front()));
      queue_.pop_front();
      if (std::holds_alternative<ShowFrame>(*job)) --queued_frames_;
      busy_ = true;
      return job;
    }
    if (quit_) return std::nullopt;
    if (deadline_ != NEVER && setup_.clock->steady() >= deadline_) {
      deadline_ = NEVER;  // the owner sets the next one
      busy_ = true;
      due = true;
      return std::nullopt;
    }
    setup_.clock->wait(queue_changed_, hold, deadline_);
  }
}

void EncoderWorker::_handle(Job& job) {
  if (const auto* begin = std::get_if<BeginFile>(&job)) {
    _finish_file(begin->first_frame_at);
    _open_file(*begin);
  } else if (const auto* show = std::get_if<ShowFrame>(&job)) {
    if (writer_ && writer_chunk_ == show->chunk) _write_frame(*show);
  } else if (const auto* end = std::get_if<EndFile>(&job)) {
    if (writer_chunk_ == end->chunk) _finish_file(end->ends_at);
  }
}

void EncoderWorker::_open_file(const BeginFile& job) {
  writer_chunk_ = job.chunk;
  first_slot_.reset();
  file_start_ms_ =
      std::chrono::duration_cast<std::chrono::milliseconds>(job.first_frame_wall.time_since_epoch())
          .count();
  if (setup_.fourcc_str != RECORD_FOURCC)
    return _fail({FailureKind::Codec, {}, setup_.fourcc_str}, job.first_frame_at);
  std::error_code ec;
  // The folder may have been removed since the last file.
  fs::create_directories(setup_.save_dir, ec);
  if (ec) return _fail({FailureKind::System, ec, {}}, job.first_frame_at);
  const fs::space_info room = setup_.storage->space(setup_.save_dir, ec);
  if (!ec && room.available < free_space_margin(room.capacity))
    return _fail({FailureKind::DiskAlmostFull, {}, {}}, job.first_frame_at);
  // Never overwrite: an earlier chunk begun within the same second keeps its file.
  const std::string path = free_file_name(job.path);
  writer_ =
      job.copied && job.first
          ? setup_.storage->open_copied(path, job.size, job.first_frame_wall, job.session_wall,
                                        setup_.caption, *job.first, job.burned_in, ec)
          : setup_.storage->open_captioned(path, job.size, job.first_frame_wall, job.session_wall,
                                           setup_.caption, ec);
  writer_path_ = path;
  writer_failed_ = false;
  last_stream_us_.reset();
  if (!writer_)
    return _fail({FailureKind::System, ec ? ec : std::make_error_code(std::errc::io_error), {}},
                 job.first_frame_at);
  // Without its timing the video is still worth having: it is recorded all the same.
  // A camera's own H.264 stream is kept unit by unit at the camera's rate: a line per unit.
  const bool per_unit = job.copied && job.first && job.first->codec == CameraPacket::Codec::H264;
  timing_.open(path, setup_.fps, job.first_slot_at, per_unit);
  std::string encoder = writer_->encoder();
  std::lock_guard<std::mutex> hold(status_mutex_);
  error_.reset();
  file_path_ = path;
  file_chunk_ = job.chunk;
  encoder_ = std::move(encoder);
}

void EncoderWorker::_write_frame(const ShowFrame& job) {
  if (job.stream_us && job.packet) {
    // Each access unit at its own time. How long it shows is known only when the next comes:
    // the one before's, the camera's rate being steady.
    const std::int64_t at = *job.stream_us;
    const std::int64_t duration = last_stream_us_ && at > *last_stream_us_
                                      ? at - *last_stream_us_
                                      : std::llround(1e6 / std::max(1.0, setup_.fps));
    last_stream_us_ = at;
    if (const std::error_code ec = writer_->write_packet(*job.packet, at, duration)) {
      writer_failed_ = true;
      _fail({FailureKind::System, ec, {}}, job.shown_from);
      _finish_file(job.shown_from);
      return;
    }
    // One line an access unit: its "slot" is the unit's place in the file, there being no
    // slots in a file at the camera's own times.
    timing_.add(timing_.next_slot(), job.timing, false);
    last_timing_ = job.timing;
    return;
  }
  if (!first_slot_) first_slot_ = job.first_slot;
  const std::int64_t pts = job.first_slot - *first_slot_;
  const std::int64_t live = std::clamp<std::int64_t>(job.live_count, 0, job.slot_count);
  std::error_code ec = _write_slots(job, pts, live);
  if (!ec && live < job.slot_count) {
    // The camera sent nothing new: the picture goes on, marked, so that a player of the file
    // does not take it for a live one, and the stretch is told to be stored beside the file.
    ShowFrame marked;
    if (job.packet) {
      marked.packet = no_signal_packet(*job.packet);
      if (!marked.packet) marked.packet = job.packet;
    } else {
      marked.frame = no_signal_picture(job.frame);
      if (marked.frame.empty()) marked.frame = job.frame;
    }
    ec = _write_slots(marked, pts + live, job.slot_count - live);
    const auto wall_ms = [&](std::int64_t slot) {
      return file_start_ms_ + std::llround(static_cast<double>(slot) * 1000.0 / setup_.fps);
    };
    if (!ec && setup_.on_no_signal)
      setup_.on_no_signal(writer_path_, {wall_ms(pts + live), wall_ms(pts + job.slot_count)});
  }
  if (ec) {
    writer_failed_ = true;
    _fail({FailureKind::System, ec, {}}, job.shown_from);
    _finish_file(job.shown_from);
    return;
  }
  // Slots the queue dropped show the frame before, as the video does.
  for (std::int64_t slot = timing_.next_slot(); slot < pts; ++slot)
    timing_.add(slot, last_timing_, true);
  for (std::int64_t k = 0; k < job.slot_count; ++k) timing_.add(pts + k, job.timing, k > 0);
  last_timing_ = job.timing;
}

std::error_code EncoderWorker::_write_slots(const ShowFrame& shown, std::int64_t pts,
                                            std::int64_t count) {
  // A file of the camera's packets repeats the packet, one of pictures encodes the picture.
  const auto write = [&](std::int64_t at, std::int64_t duration) {
    return shown.packet ? writer_->write_packet(*shown.packet, at, duration)
                        : writer_->write(shown.frame, at, duration);
  };
  const std::int64_t most = static_cast<std::int64_t>(MAX_REPEAT_SECONDS * setup_.fps);
  if (count <= 0) return {};
  if (count > most) return write(pts, count);
  std::error_code ec;
  for (std::int64_t k = 0; k < count && !ec; ++k) ec = write(pts + k, 1);
  return ec;
}

void EncoderWorker::_finish_file(SteadyTime at) {
  if (!writer_) return;
  const std::error_code ec = writer_->close();
  writer_.reset();
  timing_.close();
  if (ec) _fail({FailureKind::System, ec, {}}, at);
  if (!ec && !writer_failed_ && setup_.on_finished) setup_.on_finished(writer_path_);
}

void EncoderWorker::_fail(Failure failure, SteadyTime at) {
  std::lock_guard<std::mutex> hold(status_mutex_);
  error_ = std::move(failure);
  failed_.chunk = writer_chunk_;
  failed_.at = at;
}

}  // namespace orvanta

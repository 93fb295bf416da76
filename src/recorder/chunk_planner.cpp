// SPDX-License-Identifier: GPL-2.0-or-later
#include "recorder/chunk_planner.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "activity/activity.h"
#include "chunk_files/chunk_names.h"
#include "media/pixels.h"

namespace orvanta {

Job begin_file(std::uint64_t chunk, std::string path, cv::Size size, SteadyTime first_frame_at,
               TimePoint first_frame_wall, TimePoint session_wall) {
  BeginFile job;
  job.chunk = chunk;
  job.path = std::move(path);
  job.size = size;
  job.first_frame_at = first_frame_at;
  job.first_frame_wall = first_frame_wall;
  job.session_wall = session_wall;
  return job;
}

Job show_frame(std::uint64_t chunk, cv::Mat frame, std::int64_t first_slot, std::int64_t slot_count,
               SteadyTime shown_from, bool may_drop, std::int64_t live_count) {
  ShowFrame job;
  job.chunk = chunk;
  job.frame = std::move(frame);
  job.first_slot = first_slot;
  job.slot_count = slot_count;
  job.shown_from = shown_from;
  job.may_drop = may_drop;
  job.live_count = live_count < 0 ? slot_count : std::min(live_count, slot_count);
  return job;
}

Job end_file(std::uint64_t chunk, SteadyTime ends_at) {
  EndFile job;
  job.chunk = chunk;
  job.ends_at = ends_at;
  return job;
}

SteadyDuration minutes_span(double minutes) {
  if (!(minutes > 0)) return SteadyDuration::zero();  // NaN as well
  using Period = SteadyDuration::period;
  const double ticks = minutes * 60.0 * Period::den / Period::num;
  // The largest tick count is 2^63 - 1, which a double rounds up to 2^63.
  if (ticks >= static_cast<double>(SteadyDuration::max().count())) return SteadyDuration::max();
  return SteadyDuration(static_cast<SteadyDuration::rep>(ticks));
}

SteadyDuration chunk_length(double minutes) {
  return std::max<SteadyDuration>(minutes_span(minutes), std::chrono::minutes(1));
}

ChunkPlanner::ChunkPlanner(Setup setup) : setup_(std::move(setup)) {}

void ChunkPlanner::start(Jobs& out) {
  const SteadyTime now = setup_.clock->steady();
  _end_chunk(std::max(now, last_capture_), out);
  begins_at_.reset();
  early_.release();
  early_packet_.reset();
  _begin_session(now, out);
}

void ChunkPlanner::start_at(SteadyTime at, Jobs& out) {
  const SteadyTime now = setup_.clock->steady();
  _end_chunk(std::max(now, last_capture_), out);
  session_start_time.reset();
  limit_reached_ = false;
  begins_at_ = _on_grid(at);
  early_.release();
  early_packet_.reset();
}

void ChunkPlanner::_begin_session(SteadyTime now, Jobs& out) {
  session_start_time = now;
  // Counted from the slot it begins in, like its first chunk, so that both end together.
  session_end_ = later(_on_grid(now), setup_.session_limit);
  session_wall_ = setup_.clock->wall_time_of(_on_grid(now));
  last_capture_ = now;
  limit_reached_ = _session_exceeded(now);
  if (!limit_reached_) _start_new_chunk_if_needed(now, out);
}

bool ChunkPlanner::write_frame(const cv::Mat& frame, SteadyTime captured_at, FileFailure failure,
                               Jobs& out, const FrameTiming& timing, CameraPacketRef packet,
                               const BurnedIn& burned_in) {
  if (begins_at_) {
    // A stream's unit before the start is kept for nothing: one that is not a keyframe
    // decodes to nothing without those before it, and the stream's file begins at the first
    // keyframe from the start on, at its own time (_take_stream).
    const bool stream = packet && packet->codec == CameraPacket::Codec::H264;
    if (stream && captured_at < *begins_at_) return false;
    if (captured_at < *begins_at_) {
      // Kept, not copied, in case it is the newest before the start: slot 0 shows it.
      early_ = frame;
      early_packet_ = std::move(packet);
      early_burned_in_ = burned_in;
      early_timing_ = timing;
      early_at_ = captured_at;
      return false;
    }
    const SteadyTime at = *begins_at_;
    begins_at_.reset();
    _begin_session(at, out);
    // A frame older than a live picture is not what the slot shows: the file begins later.
    const bool live = span(early_at_, at) <= std::chrono::milliseconds(NO_SIGNAL_AFTER_MS);
    if ((!early_.empty() || early_packet_) && live && !limit_reached_ && chunk_start_time)
      _take(early_, std::move(early_packet_), early_burned_in_, at, early_timing_, out);
    early_.release();
    early_packet_.reset();
  }
  if (!session_start_time || limit_reached_) return false;
  // Time never runs backwards inside a file: a frame that overtakes an earlier one counts as
  // captured together with it.
  const SteadyTime t = std::max(captured_at, last_capture_);
  last_capture_ = t;
  // Whatever ended before this frame was captured ends first, as if it had ended on time.
  until(t, out);
  if (limit_reached_) return false;

  if (chunk_start_time && failure.chunk == chunk_id_) {
    if (t < later(failure.at, std::chrono::seconds(RETRY_SECONDS))) return false;
    _start_new_chunk_if_needed(t, out);  // a new file, named after this moment
  }
  if (packet && packet->codec == CameraPacket::Codec::H264)
    return _take_stream(frame, std::move(packet), burned_in, t, timing, out);
  // A camera that changes its mode begins a new chunk of the new size at this frame, and of
  // the new codec when it began or stopped sending packets to copy.
  const cv::Size size = packet ? packet->size : picture_size(frame);
  std::optional<CameraPacket::Codec> copied;
  if (packet) copied = packet->codec;
  if (chunk_has_file_ && (size != chunk_size_ || copied != chunk_copied_))
    _start_new_chunk_if_needed(t, out);
  // After a chunk has ended by the clock, the next one begins with this frame.
  if (!chunk_start_time) _start_new_chunk_if_needed(t, out);
  _take(frame, std::move(packet), burned_in, t, timing, out);
  return true;
}

bool ChunkPlanner::_take_stream(const cv::Mat& frame, CameraPacketRef packet,
                                const BurnedIn& burned_in, SteadyTime t, const FrameTiming& timing,
                                Jobs& out) {
  // A chunk whose time is up ends at the camera's first keyframe after it, which begins the
  // next; so does a change of size or from another kind of file.
  const bool other = chunk_has_file_ && (!_streaming() || packet->size != chunk_size_);
  if (other && !packet->key) {
    // The stream cannot begin here: the file before ends, and the next begins at a keyframe.
    _end_chunk(t, out);
    stream_waits_ = true;
    return false;
  }
  if (packet->key && (other || (_streaming() && _chunk_due(t)))) _start_new_chunk_if_needed(t, out);
  stream_waits_ = !chunk_has_file_ && !packet->key;
  if (stream_waits_) return false;  // nothing decodes before a keyframe
  if (!chunk_start_time) _start_new_chunk_if_needed(t, out);
  if (!chunk_has_file_) {
    chunk_has_file_ = true;
    chunk_size_ = packet->size;
    chunk_copied_ = CameraPacket::Codec::H264;
    stream_start_ = t;
    // Named after its first packet to the moment: the file's time runs on from there.
    const TimePoint wall = setup_.clock->wall_time_of(t);
    current_filename_ = _new_filename(wall);
    out.push_back(begin_file(chunk_id_, current_filename_, chunk_size_, t, wall, session_wall_));
    // Its pts 0 is this packet's moment, not a slot's start.
    std::get<BeginFile>(out.back()).first_slot_at = t;
    std::get<BeginFile>(out.back()).copied = chunk_copied_;
    std::get<BeginFile>(out.back()).burned_in = burned_in;
    std::get<BeginFile>(out.back()).first = packet;
  }
  const std::int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(span(stream_start_, t)).count();
  out.push_back(show_frame(chunk_id_, frame, _slot_of(t), 1, t, false, 1));
  auto& shown = std::get<ShowFrame>(out.back());
  shown.packet = std::move(packet);
  shown.stream_us = us;
  shown.timing = timing;
  return true;
}

bool ChunkPlanner::wants_keyframe() const {
  return session_start_time && !limit_reached_ &&
         (stream_waits_ || (_streaming() && _chunk_due(last_capture_)));
}

void ChunkPlanner::until(SteadyTime now, Jobs& out) {
  if (!session_start_time || limit_reached_) return;
  // A chunk of a stream waits for a keyframe past its length, a while.
  const SteadyTime chunk_end =
      _streaming() ? later(chunk_end_, std::chrono::seconds(KEYFRAME_WAIT_SECONDS)) : chunk_end_;
  if (chunk_start_time && chunk_end_ != NEVER && now >= chunk_end && chunk_end_ < session_end_)
    _end_chunk(chunk_end, out);
  while (_session_exceeded(now)) {
    // The session's last file ends at the limit, not when somebody next calls.
    _end_chunk(session_end_, out);
    if (!setup_.continuous || setup_.session_limit <= SteadyDuration::zero()) {
      limit_reached_ = true;
      return;
    }
    // The next session begins at this moment, on the grid as the limit is; the next frame
    // begins its first file. A clock that jumped past several limits skips the sessions
    // nobody recorded in.
    session_start_time = session_end_;
    session_wall_ = setup_.clock->wall_time_of(session_end_);
    session_end_ = later(session_end_, setup_.session_limit);
  }
}

void ChunkPlanner::end_session(SteadyTime now, Jobs& out) {
  const SteadyTime t = std::max(now, last_capture_);
  // A chunk whose length passed before the deadline was handled still ends at its length.
  until(t, out);
  if (session_start_time && !limit_reached_) _end_chunk(t, out);
  session_start_time.reset();
  limit_reached_ = false;
  begins_at_.reset();
  early_.release();
  early_packet_.reset();
}

bool ChunkPlanner::would_show(SteadyTime captured_at, SteadyDuration next_in) const {
  // Any frame may be the newest before a pending start.
  if (begins_at_) return true;
  if (!session_start_time || limit_reached_) return false;
  if (next_in <= SteadyDuration::zero()) return true;
  const SteadyTime t = std::max(captured_at, last_capture_);
  const SteadyTime slot_end = _on_grid(t) + setup_.slot_length;
  return later(t, next_in) >= slot_end;
}

SteadyTime ChunkPlanner::next_deadline() const {
  if (!session_start_time || limit_reached_) return NEVER;
  if (!chunk_start_time) return session_end_;
  const SteadyTime chunk_end =
      _streaming() ? later(chunk_end_, std::chrono::seconds(KEYFRAME_WAIT_SECONDS)) : chunk_end_;
  return std::min(chunk_end, session_end_);
}

std::string ChunkPlanner::_new_filename(TimePoint wall) const {
  return chunk_file_name(setup_.save_dir, setup_.cam_index, local_time(wall));
}

void ChunkPlanner::_start_new_chunk_if_needed(SteadyTime t, Jobs& out) {
  _end_chunk(t, out);
  chunk_start_time = _on_grid(t);  // the slot that `t` falls into begins the chunk
  chunk_end_ = later(*chunk_start_time, setup_.chunk_length);
  ++chunk_id_;
  chunk_has_file_ = false;
  current_filename_ = _new_filename(setup_.clock->wall_time_of(*chunk_start_time));
}

bool ChunkPlanner::_session_exceeded(SteadyTime t) const {
  return session_start_time && session_end_ != NEVER && t >= session_end_;
}

bool ChunkPlanner::_chunk_due(SteadyTime t) const {
  return chunk_start_time && chunk_end_ != NEVER && t >= chunk_end_;
}

SteadyTime ChunkPlanner::_on_grid(SteadyTime t) const {
  const SteadyDuration into_slot = t.time_since_epoch() % setup_.slot_length;
  return t - (into_slot < SteadyDuration::zero() ? into_slot + setup_.slot_length : into_slot);
}

std::int64_t ChunkPlanner::_slot_of(SteadyTime t) const {
  return span(*chunk_start_time, t) / setup_.slot_length;
}

void ChunkPlanner::_take(const cv::Mat& frame, CameraPacketRef packet, const BurnedIn& burned_in,
                         SteadyTime t, const FrameTiming& timing, Jobs& out) {
  if (!chunk_has_file_) {
    chunk_has_file_ = true;
    chunk_size_ = packet ? packet->size : picture_size(frame);
    chunk_copied_.reset();
    if (packet) chunk_copied_ = packet->codec;
    const SteadyTime shown_from = *chunk_start_time + _slot_of(t) * setup_.slot_length;
    const TimePoint wall = setup_.clock->wall_time_of(shown_from);
    // Named after this frame, the file's first, whenever it comes: a camera that starts late
    // (stalled, or waiting for its share of the bus) begins its first file seconds after the
    // session, and the name says so. Name and start tag are the same moment, the start of the
    // frame's slot, so they never tell different seconds.
    current_filename_ = _new_filename(wall);
    out.push_back(begin_file(chunk_id_, current_filename_, chunk_size_, t, wall, session_wall_));
    std::get<BeginFile>(out.back()).first_slot_at = shown_from;
    std::get<BeginFile>(out.back()).copied = chunk_copied_;
    if (chunk_copied_) std::get<BeginFile>(out.back()).burned_in = burned_in;
    std::get<BeginFile>(out.back()).first = packet;
  }
  const std::int64_t slot = _slot_of(t);
  // The held frame owns every slot from its own up to this frame's; a frame in the same slot
  // simply replaces it (a camera faster than the file's rate).
  if (_holding() && slot > held_slot_) _show_held(slot - held_slot_, true, out);
  // Shared, not copied: a copy of every frame the camera delivers, most of them replaced
  // within their slot, is a whole frame's memory traffic for nothing.
  held_ = frame;
  held_packet_ = std::move(packet);
  held_slot_ = slot;
  held_timing_ = timing;
}

void ChunkPlanner::_show_held(std::int64_t count, bool may_drop, Jobs& out) {
  const SteadyTime from = *chunk_start_time + held_slot_ * setup_.slot_length;
  const SteadyDuration live_for = std::chrono::milliseconds(NO_SIGNAL_AFTER_MS);
  // Slots that begin within NO_SIGNAL_AFTER_MS of the frame's own.
  const std::int64_t live =
      (live_for + setup_.slot_length - SteadyDuration(1)) / setup_.slot_length;
  out.push_back(show_frame(chunk_id_, std::move(held_), held_slot_, count, from,
                           may_drop && count <= live, live));
  std::get<ShowFrame>(out.back()).timing = held_timing_;
  std::get<ShowFrame>(out.back()).packet = std::move(held_packet_);
}

void ChunkPlanner::_end_chunk(SteadyTime end, Jobs& out) {
  if (!chunk_start_time) return;
  if (_holding()) {
    // Slots up to and including the one that `end` falls into.
    const SteadyDuration since = span(*chunk_start_time, end);
    const std::int64_t whole = since / setup_.slot_length;
    const std::int64_t last =
        whole + (since % setup_.slot_length != SteadyDuration::zero() ? 1 : 0);
    // Never dropped: it carries the file's time to its end.
    _show_held(std::max<std::int64_t>(1, last - held_slot_), false, out);
    held_.release();
    held_packet_.reset();
  }
  if (chunk_has_file_) out.push_back(end_file(chunk_id_, end));
  chunk_has_file_ = false;
  chunk_start_time.reset();
  chunk_end_ = NEVER;
  last_capture_ = std::max(last_capture_, end);
}

}  // namespace orvanta

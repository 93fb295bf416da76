// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/recording_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace orvanta {

RecordingSession::RecordingSession(std::shared_ptr<const Clock> clock, ChunkFinished on_finished)
    : clock_(std::move(clock)), on_finished_(std::move(on_finished)) {}

RecordingSession::~RecordingSession() { clear(); }

std::shared_ptr<CameraChannel> RecordingSession::add_camera(int cam_index, CaptureFactory factory) {
  cameras_.push_back(std::make_shared<CameraChannel>(cam_index, std::move(factory), clock_));
  return cameras_.back();
}

bool RecordingSession::join(CameraChannel& camera) {
  // Also false once the limit has ended the recording, so a late camera does not revive a finished
  // session.
  if (!active()) return false;
  const bool started = camera.start_recording(options_, on_finished_);
  camera.poll();
  return started && camera.is_recording();
}

void RecordingSession::remove_camera(const CameraChannel* camera) {
  const auto it = std::find_if(cameras_.begin(), cameras_.end(),
                               [camera](const auto& held) { return held.get() == camera; });
  // The pointer is only compared, never dereferenced: null or a channel not held here matches
  // nothing.
  if (it == cameras_.end()) return;
  (*it)->end_session();
  // Erasing drops only this list's share. Whoever kept the pointer from add_camera() keeps the
  // channel alive, hence the session is ended first.
  cameras_.erase(it);
}

void RecordingSession::clear() {
  end_now();
  cameras_.clear();
}

void RecordingSession::start(const RecordingOptions& options) {
  options_ = options;
  active_ = true;
  together_note_.clear();
  if (options.start_together) {
    together_pending_ = true;
    together_until_ = later(clock_->steady(), START_TOGETHER_WAIT);
    _start_together();
    return;
  }
  // Every camera starts before anyone looks: one whose limit of 0 ends its session at once
  // must not end the session before the others have begun.
  for (const auto& camera : cameras_) camera->start_recording(options_, on_finished_);
  poll();
}

void RecordingSession::_start_together() {
  const auto delivered = [](const CameraChannel& camera) {
    return camera.capture() && camera.capture()->frames() > 0;
  };
  const SteadyTime now = clock_->steady();
  const bool all = std::all_of(cameras_.begin(), cameras_.end(),
                               [&](const auto& camera) { return delivered(*camera); });
  if (!all && now < together_until_) return;
  together_pending_ = false;
  // A slot ahead, so that every recorder takes frames before it and begins with the newest
  // one captured by then (the recorders round it to the start of its slot).
  const SteadyTime at = later(now, std::chrono::milliseconds(100));
  std::string late;
  int late_count = 0;
  for (const auto& camera : cameras_) {
    if (delivered(*camera)) {
      camera->start_recording(options_, on_finished_, at);
      continue;
    }
    // Nothing recorded is lost for waiting: it records from its first frame.
    camera->start_recording(options_, on_finished_);
    late += std::string(late.empty() ? "" : ", ") + "cam" + std::to_string(camera->cam_index());
    ++late_count;
  }
  if (late_count > 0)
    together_note_ = "Started together without " + late + ": no frame from " +
                     (late_count == 1 ? "it" : "them") + " within " +
                     std::to_string(START_TOGETHER_WAIT.count()) + " s";
  for (const auto& camera : cameras_) camera->poll();
}

void RecordingSession::stop() {
  active_ = false;
  together_pending_ = false;
  // Each stop waits for its encoder to finish the file; ending every session first makes
  // every camera's file end at this moment, not one encoder's wait after another.
  end_now();
  for (const auto& camera : cameras_) camera->stop_recording();
}

void RecordingSession::end_now() {
  for (const auto& camera : cameras_) camera->end_session();
}

bool RecordingSession::poll() {
  bool changed = false;
  if (active_ && together_pending_) {
    _start_together();
    changed = !together_pending_;
  }
  for (const auto& camera : cameras_) changed = camera->poll() || changed;
  return changed;
}

bool RecordingSession::over() const {
  if (together_pending_) return false;
  bool ended = false;
  for (const auto& camera : cameras_) {
    if (camera->is_recording()) return false;
    ended = ended || camera->record_state() == RecordState::Ended;
  }
  return ended;
}

std::string RecordingSession::summary() const {
  if (active_ && together_pending_) return "Waiting for every camera's first frame...";
  bool failed = false;
  for (const auto& camera : cameras_) {
    const RecordState state = camera->record_state();
    if (state == RecordState::Recording) return "Recording...";
    failed = failed || state == RecordState::Failed;
  }
  if (cameras_.empty()) return "Not recording: no cameras";
  if (failed) return "Not recording: recording failed";
  return over() ? limit_ended_text(options_.max_minutes) : "Not recording";
}

std::string elapsed_text(std::chrono::seconds elapsed) {
  const long long total = std::max<long long>(0, elapsed.count());
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                total % 60);
  return text;
}

std::string free_space_text(std::uintmax_t bytes) {
  constexpr double kGB = 1e9, kMB = 1e6;
  char text[48];
  // Rounded down, so the text never promises more than there is: 9,990,000,000 bytes show as 9.9
  // GB, where printf alone would round to 10.0.
  if (bytes >= 10 * kGB)
    std::snprintf(text, sizeof text, "%.0f GB free", std::floor(bytes / kGB));
  else if (bytes >= kGB)
    std::snprintf(text, sizeof text, "%.1f GB free", std::floor(bytes / kGB * 10) / 10);
  else
    std::snprintf(text, sizeof text, "%.0f MB free", std::floor(bytes / kMB));
  return text;
}

}  // namespace orvanta

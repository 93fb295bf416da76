// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/playhead.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "review/sessions.h"

namespace orvanta {

// An end before the start becomes the start, so the clamps below get ordered bounds. since_ can
// read clock_ because the header declares clock_ first.
Playhead::Playhead(std::int64_t start_ms, std::int64_t end_ms, std::shared_ptr<const Clock> clock)
    : start_ms_(start_ms),
      end_ms_(std::max(start_ms, end_ms)),
      origin_ms_(start_ms),
      clock_(std::move(clock)),
      from_ms_(start_ms),
      since_(clock_->steady()) {}

void Playhead::play() {
  _settle(clock_->steady());
  if (from_ms_ >= end_ms_) from_ms_ = start_ms_;
  playing_ = true;
}

void Playhead::pause() {
  _settle(clock_->steady());
  playing_ = false;
}

void Playhead::toggle_play() { playing() ? pause() : play(); }

void Playhead::seek(std::int64_t t_ms) {
  _settle(clock_->steady());
  from_ms_ = std::clamp(t_ms, start_ms_, end_ms_);
}

void Playhead::step(int frames) {
  // On a grid counted from 0, a position of 1234 ms shows the frame at 1200, so step(1) goes to
  // 1250 and step(-1) to 1150.
  pause();
  // From the frame on show, so that a step never lands on the same picture.
  const std::int64_t shown = frame_floor(origin_ms_, from_ms_, FRAMES_PER_SECOND);
  from_ms_ = std::clamp(shown + frames * FRAME_MS, start_ms_, end_ms_);
}

void Playhead::set_range(std::int64_t start_ms, std::int64_t end_ms) {
  const SteadyTime now = clock_->steady();
  // Read against the old end: a playhead that had reached it stays paused when the session grows.
  const bool was_playing = playing_at(now);
  _settle(now);
  // The grid moves with the start only while the two are equal; an origin set apart from it stays.
  // The test needs the old start_ms_.
  if (origin_ms_ == start_ms_) origin_ms_ = start_ms;
  start_ms_ = start_ms;
  end_ms_ = std::max(start_ms, end_ms);
  from_ms_ = std::clamp(from_ms_, start_ms_, end_ms_);
  playing_ = was_playing && from_ms_ < end_ms_;
}

void Playhead::set_speed(double speed) {
  // Time already played is settled at the old speed, or the new one would apply to it too and the
  // position would jump.
  _settle(clock_->steady());
  speed_ = std::clamp(speed, MIN_SPEED, MAX_SPEED);
}

std::int64_t Playhead::position_at(SteadyTime now) const {
  return std::min(_unclamped_at(now), end_ms_);
}

bool Playhead::playing_at(SteadyTime now) const { return playing_ && _unclamped_at(now) < end_ms_; }

std::int64_t Playhead::_unclamped_at(SteadyTime now) const {
  if (!playing_) return from_ms_;
  const double elapsed_ms = std::chrono::duration<double, std::milli>(span(since_, now)).count();
  return from_ms_ + static_cast<std::int64_t>(std::llround(elapsed_ms * speed_));
}

void Playhead::_settle(SteadyTime now) {
  // position_at reads since_ and playing_, so both change only after it.
  from_ms_ = position_at(now);
  if (from_ms_ >= end_ms_) playing_ = false;
  since_ = now;
}

}  // namespace orvanta

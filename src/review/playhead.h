// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where Review's playback stands on a session's timeline of wall-clock time, as a clock: the
// position follows the steady clock at the chosen speed while playing and stops at the
// session's end. The window asks it for the position at every tick and passes it the user's
// clicks; the time that passed is measured from the last click, not summed tick by tick, so
// no speed loses or gains time. One thread uses it (the window's).

#include <cstdint>
#include <memory>

#include "platform/clock.h"

namespace orvanta {

class Playhead {
 public:
  // Recorded frames a second: one step.
  static constexpr int FRAMES_PER_SECOND = 20;
  static constexpr std::int64_t FRAME_MS = 1000 / FRAMES_PER_SECOND;
  static constexpr double MIN_SPEED = 0.25;
  static constexpr double MAX_SPEED = 8.0;

  // A session from `start_ms` to `end_ms` (wall-clock ms since 1970); paused at its start.
  Playhead(std::int64_t start_ms, std::int64_t end_ms, std::shared_ptr<const Clock> clock);

  // From the start again when at the end.
  void play();
  void pause();
  void toggle_play();
  // Moves to `t_ms`, kept inside the session; playing goes on from there.
  void seek(std::int64_t t_ms);
  // `frames` recorded frames forward (or back, negative) from the frame on show, that is the
  // position rounded down to the frame grid counted from the start; pauses.
  void step(int frames);
  // MIN_SPEED to MAX_SPEED; outside that, the nearer end.
  void set_speed(double speed);
  // The session grew (recorded on) or lost its oldest files: the position stays, kept inside,
  // and so does playing.
  void set_range(std::int64_t start_ms, std::int64_t end_ms);
  // Where the frame grid of step() is counted from: the start, unless set (the session at the
  // position, on a timeline of several).
  void set_frame_origin(std::int64_t origin_ms) { origin_ms_ = origin_ms; }

  // The position now: where the last click left it, plus the steady time since then times
  // the speed, at most the session's end.
  std::int64_t position() const { return position_at(clock_->steady()); }
  std::int64_t position_at(SteadyTime now) const;
  // False once the end is reached.
  bool playing() const { return playing_at(clock_->steady()); }
  bool playing_at(SteadyTime now) const;
  double speed() const { return speed_; }
  std::int64_t start_ms() const { return start_ms_; }
  std::int64_t end_ms() const { return end_ms_; }

 private:
  // Takes the clock's reading as the new starting point, pausing at the end if it was reached.
  void _settle(SteadyTime now);
  std::int64_t _unclamped_at(SteadyTime now) const;

  std::int64_t start_ms_;
  std::int64_t end_ms_;
  std::int64_t origin_ms_;
  const std::shared_ptr<const Clock> clock_;
  std::int64_t from_ms_;  // the position at since_
  SteadyTime since_;
  bool playing_ = false;
  double speed_ = 1.0;
};

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The stretch of a session Review's timeline shows across its width, and how times map to
// pixels there: zoomed from the whole session down to a few seconds, kept inside the session,
// following the playhead, with tick steps that leave room for their labels. No widgets: the
// timeline asks it, a table test drives it.

#include <cstdint>
#include <functional>
#include <vector>

namespace orvanta {

class TimelineScale {
 public:
  // The narrowest window: a few seconds across, still several frames a pixel wide apart.
  static constexpr std::int64_t MIN_SPAN_MS = 5000;

  // Shows the whole session, from `start_ms` to `end_ms` (wall-clock ms since 1970).
  TimelineScale(std::int64_t start_ms, std::int64_t end_ms);

  // The width in pixels the window is shown across (at least 1).
  void set_width(double px);
  double width() const { return width_; }

  std::int64_t view_start() const { return view_start_; }
  std::int64_t view_end() const { return view_start_ + span_; }
  std::int64_t span() const { return span_; }
  std::int64_t session_start() const { return start_ms_; }
  std::int64_t session_end() const { return end_ms_; }
  // Narrower than the session.
  bool zoomed() const { return span_ < end_ms_ - start_ms_; }
  double ms_per_px() const { return static_cast<double>(span_) / width_; }

  // x_of(view_start()) => 0, x_of(view_end()) => width(); outside the window, outside that.
  double x_of(std::int64_t t_ms) const;
  // The moment at `x`, kept inside the window: t_at(x_of(t)) => t.
  std::int64_t t_at(double x) const;
  // The moment at `x` even outside the window (a drag past its end), kept inside the session.
  std::int64_t t_beyond(double x) const;

  // Narrows the window `factor` times (wider below 1), between MIN_SPAN_MS and the whole
  // session; `anchor_ms` stays where it is on screen, as far as the session's ends allow.
  void zoom(double factor, std::int64_t anchor_ms);
  // The session now runs from `start_ms` to `end_ms` (it grew): the window keeps its width
  // and place, kept inside; one that showed the session whole shows it whole again.
  void set_range(std::int64_t start_ms, std::int64_t end_ms);
  // Shows `from_ms` to `to_ms`, as much of it as the session and MIN_SPAN_MS allow.
  void show(std::int64_t from_ms, std::int64_t to_ms);
  // Moves the window by `ms` (later when positive), kept inside the session.
  void pan(std::int64_t ms);
  // Brings `t_ms` into view when it is outside: the window moves so that `t_ms` stands a
  // tenth of the way across, with what follows it in view (playing runs on into it).
  void follow(std::int64_t t_ms);

  // The step between labelled ticks: the shortest of 0.1 s, 0.2 s, 0.5 s, 1 s, 2 s, 5 s, 10 s,
  // 15 s, 30 s, 1 min … 1 day, 2 days, 1 week whose ticks stand at least `min_gap_px(step)` apart
  // (the width its label needs).
  std::int64_t tick_step(const std::function<double(std::int64_t step_ms)>& min_gap_px) const;
  // The step of the unlabelled ticks between those: minor_step(60000) => 10000.
  static std::int64_t minor_step(std::int64_t step_ms);
  // The moments in the window that are whole multiples of `step_ms` in local time, `utc_offset_ms`
  // ahead of UTC (a 5-minute tick at 10:05, not at whatever the session began with).
  std::vector<std::int64_t> ticks(std::int64_t step_ms, std::int64_t utc_offset_ms) const;

 private:
  void _clamp();

  std::int64_t start_ms_;
  std::int64_t end_ms_;
  std::int64_t view_start_;
  std::int64_t span_;  // at least 1
  double width_ = 1;
};

}  // namespace orvanta

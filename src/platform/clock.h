// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where the program reads the time: the wall clock names the files, the steady clock stamps
// frames and measures chunks and sessions, so a clock step neither lengthens nor ends them.
// Tests move a fake one forward by hand, so hour-long sessions take milliseconds.
//
// Steady arithmetic here saturates: a time too far away for the clock to hold means "never",
// so any chunk length or session limit is safe to add to any reading.

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

namespace orvanta {

using TimePoint = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyDuration = SteadyTime::duration;

// The steady reading that no clock reaches.
constexpr SteadyTime NEVER = SteadyTime::max();

// saturating_sum(a, b) => a + b, held at the type's limits instead of wrapping.
template <class Rep>
constexpr Rep saturating_sum(Rep a, Rep b) {
  if (b > 0 && a > std::numeric_limits<Rep>::max() - b) return std::numeric_limits<Rep>::max();
  if (b < 0 && a < std::numeric_limits<Rep>::min() - b) return std::numeric_limits<Rep>::min();
  return a + b;
}

// later(t, d) => t + d, or NEVER where that is past what the clock can hold.
constexpr SteadyTime later(SteadyTime t, SteadyDuration d) {
  return SteadyTime(SteadyDuration(saturating_sum(t.time_since_epoch().count(), d.count())));
}

// span(from, to) => to - from for to >= from, at most SteadyDuration::max(); 0 for to < from.
constexpr SteadyDuration span(SteadyTime from, SteadyTime to) {
  if (to <= from) return SteadyDuration::zero();
  // Negative `from` and positive `to` may be further apart than a duration holds.
  if (from.time_since_epoch().count() < 0 &&
      to.time_since_epoch() > SteadyDuration::max() + from.time_since_epoch())
    return SteadyDuration::max();
  return to - from;
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual SteadyTime steady() const = 0;
  // Waits on `cv` (with `hold` locked) for a notification or until the steady reading
  // reaches `until`, whichever comes first; may return early, like any condition wait.
  virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& hold,
                    SteadyTime until) const = 0;

  // The wall-clock time at which the steady clock read `t`.
  TimePoint wall_time_of(SteadyTime t) const;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady() const override { return std::chrono::steady_clock::now(); }
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& hold,
            SteadyTime until) const override {
    // A deadline at the far end of the clock overflows some systems' conversions to their
    // own time: wait for the notification alone.
    if (until == NEVER)
      cv.wait(hold);
    else
      cv.wait_until(hold, until);
  }
};

inline std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

inline TimePoint Clock::wall_time_of(SteadyTime t) const {
  using WallDuration = TimePoint::duration;
  const SteadyTime steady_now = steady();
  const auto wall_now = now().time_since_epoch().count();
  const auto offset = t >= steady_now
                          ? std::chrono::duration_cast<WallDuration>(span(steady_now, t)).count()
                          : -std::chrono::duration_cast<WallDuration>(span(t, steady_now)).count();
  return TimePoint(WallDuration(saturating_sum(wall_now, offset)));
}

}  // namespace orvanta

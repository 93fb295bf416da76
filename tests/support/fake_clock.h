// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A clock that only moves when the test moves it; both of its readings move together.
// Capture and encoder threads read it while the test moves it, so the readings are atomic.

#include <atomic>
#include <ctime>

#include "platform/clock.h"

namespace orvanta::test {

class FakeClock final : public Clock {
 public:
  // Starts at 2026-12-15 10:15:00 local time, its steady reading at `steady_start`.
  explicit FakeClock(SteadyTime steady_start = SteadyTime(std::chrono::hours(1000)))
      : steady_(steady_start) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 15;
    local.tm_hour = 10;
    local.tm_min = 15;
    local.tm_isdst = -1;
    now_ = std::chrono::system_clock::from_time_t(std::mktime(&local));
  }
  TimePoint now() const override { return now_.load(); }
  SteadyTime steady() const override { return steady_.load(); }
  // Nothing tells a waiting thread that the test moved the clock: while it waits for a
  // deadline, it looks again soon.
  void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& hold,
            SteadyTime until) const override {
    if (until == NEVER)
      cv.wait(hold);
    else if (steady() < until)
      cv.wait_for(hold, std::chrono::milliseconds(2));
  }
  template <class Duration>
  void advance(Duration d) {
    now_ = now_.load() + std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    steady_ = steady_.load() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }
  // The wall clock alone jumps, as when the user or NTP sets it.
  template <class Duration>
  void step_wall(Duration d) {
    now_ = now_.load() + std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }

 private:
  std::atomic<TimePoint> now_;
  // By default an arbitrary, far from zero origin: nothing may read it as a wall-clock time.
  std::atomic<SteadyTime> steady_;
};

}  // namespace orvanta::test

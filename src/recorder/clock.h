#pragma once
// Where the recorder reads the time: the wall clock names the files, the steady clock measures
// chunks and sessions, so a clock step neither lengthens nor ends them. Tests move a fake one
// forward by hand, so hour-long sessions take milliseconds.

#include <chrono>
#include <memory>

namespace orvanta {

using TimePoint = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual SteadyTime steady() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady() const override { return std::chrono::steady_clock::now(); }
};

inline std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace orvanta

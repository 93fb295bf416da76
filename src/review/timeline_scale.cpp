// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/timeline_scale.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orvanta {

namespace {
// Maps the times of a session to pixels through a window, given by its start, its span and the
// width it is drawn across. The methods that move or resize the window set the span first and the
// start next, then let _clamp() push the start back inside the session. For the axis, tick_step()
// picks a labelled step from a fixed table, minor_step() looks up its finer partner there, and
// ticks() lists the moments either one falls on.
struct Step {
  std::int64_t major;
  std::int64_t minor;
};
constexpr std::int64_t kS = 1000;
constexpr std::int64_t kMin = 60 * kS;
constexpr std::int64_t kHour = 60 * kMin;
// Steps a reader counts in without thinking, each with the ticks between its labels.
constexpr Step kSteps[] = {
    {100, 20},
    {200, 50},
    {500, 100},
    {kS, 200},
    {2 * kS, 500},
    {5 * kS, kS},
    {10 * kS, 2 * kS},
    {15 * kS, 5 * kS},
    {30 * kS, 5 * kS},
    {kMin, 10 * kS},
    {2 * kMin, 30 * kS},
    {5 * kMin, kMin},
    {10 * kMin, 2 * kMin},
    {15 * kMin, 5 * kMin},
    {30 * kMin, 5 * kMin},
    {kHour, 10 * kMin},
    {2 * kHour, 30 * kMin},
    {3 * kHour, kHour},
    {6 * kHour, kHour},
    {12 * kHour, 2 * kHour},
    {24 * kHour, 6 * kHour},
    {48 * kHour, 12 * kHour},
    {7 * 24 * kHour, 24 * kHour},
};

// Floor division that rounds towards minus infinity for negative numerators too.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Integer division truncates towards zero: -1 / 5 gives 0 with remainder -1, so the differing
  // signs take it down to -1.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
}  // namespace

// An end before the start makes an empty session, and the span is still 1, so that nothing divides
// by zero.
TimelineScale::TimelineScale(std::int64_t start_ms, std::int64_t end_ms)
    : start_ms_(start_ms),
      end_ms_(std::max(start_ms, end_ms)),
      view_start_(start_ms),
      span_(std::max<std::int64_t>(1, end_ms_ - start_ms_)) {}

void TimelineScale::set_width(double px) { width_ = std::max(1.0, px); }

double TimelineScale::x_of(std::int64_t t_ms) const {
  return static_cast<double>(t_ms - view_start_) * width_ / static_cast<double>(span_);
}

std::int64_t TimelineScale::t_at(double x) const {
  const double clamped = std::clamp(x, 0.0, width_);
  return view_start_ + std::llround(clamped * static_cast<double>(span_) / width_);
}

std::int64_t TimelineScale::t_beyond(double x) const {
  return std::clamp<std::int64_t>(
      view_start_ + std::llround(x * static_cast<double>(span_) / width_), start_ms_, end_ms_);
}

void TimelineScale::zoom(double factor, std::int64_t anchor_ms) {
  // Written as a negation so that NaN is refused too.
  if (!(factor > 0)) return;
  const std::int64_t length = std::max<std::int64_t>(1, end_ms_ - start_ms_);
  // A session of 3000 ms is shorter than MIN_SPAN_MS; its own length is then the lower bound, as
  // std::clamp needs bounds in order.
  const std::int64_t narrowest = std::min(MIN_SPAN_MS, length);
  const auto span = std::clamp<std::int64_t>(std::llround(static_cast<double>(span_) / factor),
                                             narrowest, length);
  // The anchor keeps its share of the window on either side.
  const double share = std::clamp(
      static_cast<double>(anchor_ms - view_start_) / static_cast<double>(span_), 0.0, 1.0);
  // Window 0 to 60000, anchor 15000, factor 2: the share is 0.25, the span 30000 and the start
  // 7500, which leaves the anchor a quarter across.
  view_start_ = anchor_ms - std::llround(share * static_cast<double>(span));
  span_ = span;
  _clamp();
}

void TimelineScale::set_range(std::int64_t start_ms, std::int64_t end_ms) {
  // Asked before the ends change, because zoomed() compares the span with them.
  const bool whole = !zoomed();
  start_ms_ = start_ms;
  end_ms_ = std::max(start_ms, end_ms);
  const std::int64_t length = std::max<std::int64_t>(1, end_ms_ - start_ms_);
  span_ = whole ? length : std::min(span_, length);
  if (whole) view_start_ = start_ms_;
  _clamp();
}

void TimelineScale::show(std::int64_t from_ms, std::int64_t to_ms) {
  const std::int64_t length = std::max<std::int64_t>(1, end_ms_ - start_ms_);
  // A reversed or very short stretch widens to the narrowest window.
  span_ = std::clamp<std::int64_t>(to_ms - from_ms, std::min(MIN_SPAN_MS, length), length);
  view_start_ = from_ms;
  _clamp();
}

void TimelineScale::pan(std::int64_t ms) {
  view_start_ += ms;
  _clamp();
}

void TimelineScale::follow(std::int64_t t_ms) {
  if (t_ms >= view_start_ && t_ms <= view_end()) return;
  view_start_ = t_ms - span_ / 10;
  _clamp();
}

std::int64_t TimelineScale::tick_step(
    const std::function<double(std::int64_t step_ms)>& min_gap_px) const {
  // The table ascends, so the first step that fits is the shortest. At 100 ms a pixel with 80 px
  // needed, 5000 gives 50 px and 10000 gives 100 px, so 10000 is chosen.
  for (const Step& step : kSteps) {
    if (static_cast<double>(step.major) / ms_per_px() >= min_gap_px(step.major)) return step.major;
  }
  // When no step fits, the longest is used even though its labels stand too close.
  return std::prev(std::end(kSteps))->major;
}

std::int64_t TimelineScale::minor_step(std::int64_t step_ms) {
  for (const Step& step : kSteps) {
    if (step.major == step_ms) return step.minor;
  }
  return step_ms;
}

std::vector<std::int64_t> TimelineScale::ticks(std::int64_t step_ms,
                                               std::int64_t utc_offset_ms) const {
  std::vector<std::int64_t> found;
  // A step far too fine for the window would be a tick a pixel: none rather than millions.
  if (step_ms <= 0 || span_ / step_ms > 100000) return found;
  // The first whole step of local time at or after the window's start.
  std::int64_t t =
      (floor_div(view_start_ + utc_offset_ms - 1, step_ms) + 1) * step_ms - utc_offset_ms;
  // Both ends count: the 1 taken off before the floor division keeps a start that is itself a
  // multiple.
  for (; t <= view_end(); t += step_ms) found.push_back(t);
  return found;
}

void TimelineScale::_clamp() {
  // In an empty session the span of 1 exceeds the length; the inner max keeps the upper bound from
  // falling below the lower.
  view_start_ = std::clamp(view_start_, start_ms_, std::max(start_ms_, end_ms_ - span_));
}

}  // namespace orvanta

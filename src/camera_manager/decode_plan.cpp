// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/decode_plan.h"

#include <algorithm>
#include <chrono>

namespace orvanta {

namespace {

// Whether any of the orders' sinks takes the picture of a frame captured at `captured_at`
// whose next comes `next_in` later. `compressed`: the camera's frames come compressed, and a
// sink that copies them as they come needs a picture only where it says so beside them.
bool sinks_take(const FrameRoute::Orders& orders, SteadyTime captured_at, SteadyDuration next_in,
                bool compressed) {
  if (!orders.sinks) return false;
  for (const auto& sink : *orders.sinks)
    if (compressed && sink->copies_packets() ? sink->takes_beside_packet(captured_at, next_in)
                                             : sink->takes(captured_at, next_in))
      return true;
  return false;
}

// What a frame so ordered needs: whole when a sink takes it or a plain copy is kept, else
// what the display shows.
PictureNeed picture_need(const FrameRoute::Orders& orders, SteadyTime captured_at,
                         SteadyDuration next_in, bool compressed) {
  if (orders.keep_plain || orders.shown.kind == PictureNeed::Whole ||
      sinks_take(orders, captured_at, next_in, compressed))
    return {};
  return orders.shown;
}

}  // namespace

void DecodePlanner::new_capture(double fps, bool remakes) {
  mode_changed(fps, remakes);
  last_arrival_.reset();
  passed_over_ = false;
}

void DecodePlanner::mode_changed(double fps, bool remakes) {
  fps_ = fps;
  remakes_ = remakes;
}

SteadyDuration DecodePlanner::next_in() const {
  // Frames that waited in the driver while the capture thread was busy come in quick
  // succession without the camera being faster, hence never sooner than the mode says; a
  // camera slower than its mode (a webcam in the dark) shows in the measured pace. A frame
  // passed over wrongly is made again, at the cost of a second decode.
  if (!remakes_) return SteadyDuration::zero();
  SteadyDuration next_in = frame_gap_;
  if (fps_ > 0) {
    next_in = std::max(next_in, std::chrono::duration_cast<SteadyDuration>(
                                    std::chrono::duration<double>(1.0 / fps_)));
  }
  return next_in + next_in / 8;
}

DecodePlan DecodePlanner::on_arrival(SteadyTime at, const FrameRoute::Orders& orders) {
  DecodePlan plan;
  if (last_arrival_) {
    const SteadyDuration gap = at - *last_arrival_;
    // A stall or a reopen says nothing about the camera's pace.
    if (gap > SteadyDuration::zero() && gap < std::chrono::seconds(1))
      frame_gap_ = frame_gap_ == SteadyDuration::zero() ? gap : frame_gap_ + (gap - frame_gap_) / 8;
    // The frame before was passed over for this one to replace it in its slot. This one
    // came later than foreseen (the camera's or the capture thread's jitter, a stall), so
    // the frame before is taken after all.
    if (passed_over_ && gap > SteadyDuration::zero() &&
        sinks_take(orders, *last_arrival_, gap, remakes_))
      plan.remake_previous = *last_arrival_;
  }
  last_arrival_ = at;
  plan.need = picture_need(orders, at, next_in(), remakes_);
  passed_over_ = plan.need.kind != PictureNeed::Whole && orders.sinks && !orders.sinks->empty();
  return plan;
}

}  // namespace orvanta

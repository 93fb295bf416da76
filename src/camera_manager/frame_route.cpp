// SPDX-License-Identifier: GPL-2.0-or-later
#include "camera_manager/frame_route.h"

#include <algorithm>
#include <utility>

namespace orvanta {

// Bumps the version under the same lock that stores the text. Orders carries only the number, so a
// holder of a copy compares versions to learn that label() has to be read again. An empty label
// still turns captions on.
void FrameRoute::set_label(std::string label) {
  std::lock_guard<std::mutex> hold(mutex_);
  label_ = std::move(label);
  orders_.captioned = true;
  ++orders_.label_version;
}

void FrameRoute::add_sink(std::shared_ptr<FrameSink> sink) {
  if (!sink) return;
  std::shared_ptr<const Sinks> old;
  std::lock_guard<std::mutex> hold(mutex_);
  // Lists already handed out by orders() are shared and must stay as they are, so the sink is
  // appended to a copy, which then replaces the list.
  auto sinks = orders_.sinks ? std::make_shared<Sinks>(*orders_.sinks) : std::make_shared<Sinks>();
  sinks->push_back(std::move(sink));
  old = std::exchange(orders_.sinks, std::move(sinks));
}

void FrameRoute::remove_sink(const FrameSink* sink) {
  // The old list goes after the lock is released: should it hold the last reference to the
  // sink (a recorder), the sink finishes its work without holding up the capture thread's
  // next look.
  std::shared_ptr<const Sinks> old;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!orders_.sinks) return;
  auto sinks = std::make_shared<Sinks>(*orders_.sinks);
  // Drops each entry for this sink, should it have been added twice. Removing the last one leaves
  // an empty list, not a null one, so readers have to handle both.
  sinks->erase(std::remove_if(sinks->begin(), sinks->end(),
                              [sink](const auto& s) { return s.get() == sink; }),
               sinks->end());
  old = std::exchange(orders_.sinks, std::move(sinks));
}

void FrameRoute::keep_plain(bool keep) {
  std::lock_guard<std::mutex> hold(mutex_);
  orders_.keep_plain = keep;
}

void FrameRoute::set_timestamp(bool on) {
  std::lock_guard<std::mutex> hold(mutex_);
  orders_.timestamp = on;
}

void FrameRoute::set_shown(const PictureNeed& shown) {
  std::lock_guard<std::mutex> hold(mutex_);
  orders_.shown = shown;
}

// The copy stays consistent for a whole frame: later changes swap in another list and do not reach
// it.
FrameRoute::Orders FrameRoute::orders() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return orders_;
}

bool FrameRoute::copies_packets() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!orders_.sinks) return false;
  return std::any_of(orders_.sinks->begin(), orders_.sinks->end(),
                     [](const auto& sink) { return sink->copies_packets(); });
}

std::string FrameRoute::label() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return label_;
}

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The hand-over between a capture thread and the window's pump that shows its frames: one
// slot holding the newest frame, the sink the display takes its pictures from. The writer
// never waits for a reader and a reader never waits for the device; a frame that nobody took
// before the next one arrived is dropped.

#include <mutex>

#include "media/frame.h"
#include "media/frame_sink.h"

namespace orvanta {

// What a pump gets when it asks for a frame.
struct Grab {
  enum Outcome {
    NewFrame,    // `frame` holds a frame no pump has taken yet
    NothingNew,  // the device has not delivered since the last take
    Failed,      // the device's last read failed (or it is gone)
  };
  Outcome outcome = NothingNew;
  Frame frame;
};

class FrameSlot : public FrameSink {
 public:
  // A new frame replaces any frame not taken yet and ends a failure.
  void put(const Frame& frame) override {
    std::lock_guard<std::mutex> hold(mutex_);
    frame_ = frame;
    fresh_ = true;
    failed_ = false;
  }
  // The device failed to deliver; a frame still waiting is taken first.
  void fail() {
    std::lock_guard<std::mutex> hold(mutex_);
    failed_ = true;
  }
  // Newest frame wins; the reader never waits. The frame leaves the slot: the reader holds
  // the only reference the slot had to its pixels.
  Grab take() {
    std::lock_guard<std::mutex> hold(mutex_);
    Grab grab;
    if (fresh_) {
      fresh_ = false;
      grab.outcome = Grab::NewFrame;
      grab.frame = std::move(frame_);
      frame_ = Frame{};
      return grab;
    }
    grab.outcome = failed_ ? Grab::Failed : Grab::NothingNew;
    return grab;
  }
  bool fresh() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return fresh_;
  }

 private:
  mutable std::mutex mutex_;
  Frame frame_;
  bool fresh_ = false;
  bool failed_ = false;
};

}  // namespace orvanta

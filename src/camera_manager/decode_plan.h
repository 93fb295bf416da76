// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How each frame of a camera is decoded, decided as it arrives and before its picture is made:
// whole when a sink takes it (FrameSink::takes, the recorder's ChunkPlanner::would_show) or
// the enlarged view keeps it plain, else only as large as the display shows it, or not at all.
// A frame passed over is one the next is foreseen to replace in the recording's slot; when the
// next then comes later than foreseen, the sinks want the one passed over after all, and the
// capture makes it again whole (ScaledDecode::previous_whole) before the next is handed on.
//
// It reads no clock and takes no lock: the capture thread asks it once per frame, with the
// moment the frame arrived and the route's orders of that moment.

#include <optional>

#include "camera_manager/frame_route.h"
#include "camera_manager/scaled_decode.h"
#include "platform/clock.h"

namespace orvanta {

// What to make of one frame that has arrived.
struct DecodePlan {
  PictureNeed need;  // how its picture is decoded
  // The frame before was passed over and is wanted after all: made again whole, for the sinks
  // alone, with the time it arrived at, before this one is handed on.
  std::optional<SteadyTime> remake_previous;
};

class DecodePlanner {
 public:
  // A new capture, whose frames come at `fps` by its mode (0: not said); `remakes`: it can
  // make a frame passed over again (a compressed one), else no frame is ever passed over.
  // The pace measured so far is kept; the frame before is forgotten.
  void new_capture(double fps, bool remakes);
  // The same capture in another mode (in place, as after a switch to MJPEG).
  void mode_changed(double fps, bool remakes);

  // The frame arriving at `at`, with what the route orders now.
  DecodePlan on_arrival(SteadyTime at, const FrameRoute::Orders& orders);

  // When the camera's next frame is foreseen after one arriving now (zero: not known, and
  // every frame is taken): at the pace it keeps, never sooner than its mode says, and an
  // eighth later for jitter.
  SteadyDuration next_in() const;

 private:
  double fps_ = 0.0;
  bool remakes_ = false;
  std::optional<SteadyTime> last_arrival_;  // the frame before
  SteadyDuration frame_gap_{};              // the camera's pace, smoothed; zero: not known yet
  bool passed_over_ = false;  // the frame before went to no sink, its picture not made whole
};

}  // namespace orvanta

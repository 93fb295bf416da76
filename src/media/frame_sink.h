// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Whatever takes a camera's frames as they are read: the recorder, the display's slot, and
// any consumer added later. The capture thread knows sinks only by this interface, so a new
// consumer is added without touching capture.

#include "media/frame.h"

namespace orvanta {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Called on the camera's capture thread for every frame, in the order read. It must come
  // back quickly: a sink that waits (for a disk, an encoder, the window) holds up the camera.
  // The pixels are shared with the other sinks and nobody writes into them any more: a sink
  // may keep the matrix as it is, and copies it only to change it.
  virtual void put(const Frame& frame) = 0;
  // Whether the sink takes the picture of a frame captured at `captured_at`, when the
  // camera's next frame comes `next_in` after it (zero: not known). Asked on the capture
  // thread before the picture is decoded, with when the next frame is foreseen, and again
  // when it has come, with when it came: a frame no sink takes, and nobody watches whole, is
  // decoded smaller or not at all, and reaches no sink unless it is wanted after all. A sink
  // that says no still gets every frame that comes whole anyway.
  virtual bool takes(SteadyTime /*captured_at*/, SteadyDuration /*next_in*/) const { return true; }
  // Whether the sink records the camera's own compressed frames (Frame::packet) rather than
  // pictures: from a camera that sends them, it gets every frame with its packet, whatever
  // size its picture was decoded at (or none), and takes_beside_packet() stands in for
  // takes().
  virtual bool copies_packets() const { return false; }
  // Of a sink that copies packets, from a camera that sends them: whether it takes the
  // picture of the frame whole as well, besides its packet; asked as takes() is.
  virtual bool takes_beside_packet(SteadyTime /*captured_at*/, SteadyDuration /*next_in*/) const {
    return false;
  }
  // Of a sink that copies packets of a stream whose frames build on each other (H.264):
  // whether it waits for the camera's next keyframe (a file to end at it), which the capture
  // then asks the camera for where it can.
  virtual bool wants_keyframe() const { return false; }
};

}  // namespace orvanta

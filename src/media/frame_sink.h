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
};

}  // namespace orvanta

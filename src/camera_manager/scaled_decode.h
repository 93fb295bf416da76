// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a capture that decodes its frames (MJPEG) can do besides reading them whole: make a
// frame's picture smaller, or none at all, when nobody looks at it whole, and make the frame
// before the last one again, whole, when it turns out to be wanted after all. A capture
// offers it by also being a ScaledDecode; the capture thread looks for it with
// scaled_decode(), and a capture that is not one delivers every picture whole.

#include <functional>

#include <opencv2/core/mat.hpp>

#include "media/camera_packet.h"

namespace orvanta {

class Capture;

// How much of a frame's picture anybody looks at: the whole picture, a picture at least
// `size` (a JPEG is then decoded smaller, which costs a fraction), or no picture at all (only
// that a frame came).
struct PictureNeed {
  enum Kind { Whole, AtLeast, Nothing };
  Kind kind = Whole;
  cv::Size size;  // for AtLeast
  bool operator==(const PictureNeed& o) const { return kind == o.kind && size == o.size; }
};
using PictureNeedOf = std::function<PictureNeed()>;

class ScaledDecode {
 public:
  virtual ~ScaledDecode() = default;
  // How the capture learns what each frame's picture must be: `ask` is called on the reading
  // thread once per frame, as the frame arrives and before its picture is made, so that its
  // answer can depend on the moment. A read whose frame needs no picture succeeds with an
  // empty frame.
  virtual void set_picture_need(PictureNeedOf ask) = 0;
  // The frame before the last one read, whole, when its picture was asked smaller or not at
  // all and turns out to be wanted whole after all (the camera's next frame came later than
  // foreseen). False when there is nothing to make it from: a frame that was made whole, or
  // one already made again.
  virtual bool previous_whole(cv::Mat& frame) = 0;
  // Whether each frame read from now on also keeps the camera's own compressed bytes, for a
  // recording of them (packet()). Only a compressed mode has any.
  virtual void keep_packets(bool keep) { (void)keep; }
  // The compressed frame of the last read that succeeded, while they are kept; none
  // otherwise.
  virtual CameraPacketRef packet() const { return nullptr; }
  // Asks the camera for a keyframe soon (a stream of keyframes and the frames between them,
  // H.264), where it has a way to be asked; a camera without one sends its next in its own time.
  virtual void request_keyframe() {}
};

// The capture's ScaledDecode; null when it reads every picture whole.
ScaledDecode* scaled_decode(Capture& capture);

}  // namespace orvanta

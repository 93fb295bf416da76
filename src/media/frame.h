// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One camera frame as it travels from the capture thread to whatever takes it.

#include <opencv2/core/mat.hpp>

#include "media/camera_packet.h"
#include "platform/clock.h"

namespace orvanta {

// One camera frame with the moment it left the device.
struct Frame {
  // BGR or YUYV (pixels.h), captioned; nobody writes into it once it is handed on.
  cv::Mat image;
  cv::Mat plain;  // the same frame without its caption, only while a view asks for it
  SteadyTime captured_at;
  // The camera's own compressed frame, for a sink that records it as it comes
  // (FrameSink::copies_packets); none for a camera that sends pixels, or when no sink asks.
  CameraPacketRef packet = nullptr;
  BurnedIn burned_in = {};  // with a packet: what `image` has burned in, and the packet has not
};

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One camera frame as it travels from the capture thread to whatever takes it.

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "media/camera_packet.h"
#include "platform/clock.h"

namespace orvanta {

// What the device said of a frame: its place in the camera's own count and when it was
// taken, by the driver's clock where the driver tells (V4L2's sequence and monotonic
// timestamp), else by the capture thread's at the frame's arrival.
struct FrameTiming {
  std::int64_t sequence = -1;  // the driver's sequence number; -1 when it gives none
  SteadyTime taken_at{};       // the driver's timestamp on the steady clock
  TimePoint taken_wall{};      // the same moment on the wall clock
  // Frames the camera dropped (gaps in its sequence) since its capture thread began, up to
  // and including the gap just before this one.
  std::uint64_t dropped = 0;
};

// One camera frame with the moment it left the device.
struct Frame {
  // BGR or YUYV (pixels.h), captioned; nobody writes into it once it is handed on.
  cv::Mat image;
  cv::Mat plain;  // the same frame without its caption, only while a view asks for it
  SteadyTime captured_at;
  FrameTiming timing = {};
  // The camera's own compressed frame, for a sink that records it as it comes
  // (FrameSink::copies_packets); none for a camera that sends pixels, or when no sink asks.
  CameraPacketRef packet = nullptr;
  BurnedIn burned_in = {};  // with a packet: what `image` has burned in, and the packet has not
};

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A frame as the camera compressed it, before any decoding: what a recording of the camera's
// own stream ("video_codec": "camera") copies into its files bit for bit.

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

namespace orvanta {

struct CameraPacket {
  enum class Codec {
    Mjpeg,  // one JPEG picture, whole in itself
  };
  Codec codec = Codec::Mjpeg;
  cv::Size size;                    // of the picture it holds
  std::vector<std::uint8_t> bytes;  // as the device delivered them
  bool key = true;                  // decodes without the packets before it
};

// Shared, never written into once made: the recorder and the capture keep the same bytes.
using CameraPacketRef = std::shared_ptr<const CameraPacket>;

}  // namespace orvanta

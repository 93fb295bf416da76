// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A frame as the camera compressed it, before any decoding: what a recording of the camera's
// own stream ("video_codec": "camera") copies into its files bit for bit.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace orvanta {

struct CameraPacket {
  enum class Codec {
    Mjpeg,  // one JPEG picture, whole in itself
    H264,   // one H.264 access unit (Annex B), an IDR with its parameter sets or a P-frame
  };
  Codec codec = Codec::Mjpeg;
  cv::Size size;                    // of the picture it holds
  std::vector<std::uint8_t> bytes;  // as the device delivered them
  bool key = true;                  // decodes without the packets before it
};

// What a capture burns into a camera's pictures, which a file of its packets cannot have
// burned in: kept beside them in the file (CAPTION_LINE_TAG), for Review and the mosaic
// export to draw over the pictures.
struct BurnedIn {
  std::string caption;     // "Gate | 1280x720 | 30FPS"; empty: none
  bool timestamp = false;  // the wall-clock time at the top right too
};

// Shared, never written into once made: the recorder and the capture keep the same bytes.
using CameraPacketRef = std::shared_ptr<const CameraPacket>;

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a recording shows while its camera sends nothing: the last picture, dimmed, with
// "No signal" across its middle, so that no player of the file takes it for a live one.

#include <opencv2/core/mat.hpp>

#include "media/camera_packet.h"

namespace orvanta {

// The picture that stands for `frame` once it is no longer live: a BGR copy of it (from any
// layout of pixels.h) at a third of its brightness, its caption and time still readable, with
// NO_SIGNAL_TEXT centred in large letters. An empty matrix for a frame in no layout of ours.
cv::Mat no_signal_picture(const cv::Mat& frame);

// The same for a file of the camera's own JPEGs: the JPEG of that picture, made from
// `packet`'s; none when it does not decode.
CameraPacketRef no_signal_packet(const CameraPacket& packet);

}  // namespace orvanta

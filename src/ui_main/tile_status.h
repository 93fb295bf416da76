// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a camera tile's status line says: of everything the camera and the recording have to
// report, the one thing that matters most right now.

#include <QString>

#include "session/camera_channel.h"

namespace orvanta {

// The last thing the camera side of a tile had to say.
enum class CameraStatus {
  Quiet,
  NoFeed,
  GrabFailed,
  Disabled,
  Enabled,
  OpenFailed,
  Waiting,          // opened, no frame yet
  ModeNotOffered,   // the chosen mode is gone: the camera's default is used
  SwitchedToMjpeg,  // said for a few seconds after the bandwidth fallback
  NoBandwidth,      // nothing fits the USB bus: waits for the user
  Unplugged,        // the camera is not there; the tile adds since when
};

// status_text(CameraStatus::Quiet, {recording, error "disk full"}) => "Recording failed: disk
// full". In this order: a camera that delivers nothing (or finds no room on the USB bus), a
// recording that could not start, a session the limit ended, a recording that fails, a
// disabled camera, what the camera said of its mode (not offered, switched to MJPEG), that it
// has not sent a frame yet, dropped frames, and last the news that the camera was enabled.
QString status_text(CameraStatus camera, const RecordStatus& record);

// What the tile's tooltip says of a recording under way: what records, and the frames the
// camera dropped in the current chunk and in the session.
// recording_tooltip({encoder_text "Recording with mpeg4", camera drops 2 and 5})
//   => "Recording with mpeg4\nDropped by the camera: 2 frames in this chunk, 5 this session"
QString recording_tooltip(const RecordStatus& record);

}  // namespace orvanta

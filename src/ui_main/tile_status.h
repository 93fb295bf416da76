#pragma once
// What a camera tile's status line says: of everything the camera and the recording have to
// report, the one thing that matters most right now.

#include <cstdint>

#include <QString>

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
};

// The recording side of a tile.
struct RecordStatus {
  bool recording = false;     // in a session that still takes frames
  bool limit_ended = false;   // the session limit ended the last session
  int limit_minutes = 0;      // that session's limit
  QString folder_error;       // the last start could not create its folder
  QString error;              // why the recorder fails right now, "" while it writes
  std::uint64_t dropped = 0;  // slots the recorder dropped
};

// status_text(CameraStatus::Quiet, {recording, error "disk full"}) => "Recording failed: disk
// full". In this order: a camera that delivers nothing (or finds no room on the USB bus), a
// recording that could not start, a session the limit ended, a recording that fails, a
// disabled camera, what the camera said of its mode (not offered, switched to MJPEG), that it
// has not sent a frame yet, dropped frames, and last the news that the camera was enabled.
QString status_text(CameraStatus camera, const RecordStatus& record);

// limit_ended_text(60) => "Recording ended: session limit reached";
// limit_ended_text(0) => "Not recording: session limit is 0 minutes".
QString limit_ended_text(int limit_minutes);

}  // namespace orvanta

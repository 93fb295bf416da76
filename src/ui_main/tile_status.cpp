// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/tile_status.h"

namespace orvanta {

// Picks the single line a camera tile shows from the camera's last status and the state of its
// recording, and builds the longer tooltip. The order of the tests is the ranking: the first match
// returns, so moving a test changes which message hides which. Both functions only read their
// arguments and keep nothing between calls.
QString status_text(CameraStatus camera, const RecordStatus& record) {
  switch (camera) {
    // A camera that delivers nothing explains everything else.
    case CameraStatus::NoFeed: return "No feed";
    case CameraStatus::GrabFailed: return "Frame grab failed";
    case CameraStatus::OpenFailed: return "Failed to open camera";
    case CameraStatus::Unplugged: return "Camera unplugged";
    case CameraStatus::NoBandwidth:
      return "Not enough USB bandwidth: use another USB port or a smaller mode";
    // The remaining statuses wait for the recording checks below. One that has no test there, such
    // as Quiet, ends as an empty line unless the recording has something to say.
    default: break;
  }
  // Then what loses footage, or ended it, outranks the camera's own news.
  if (record.folder_error) return QString::fromStdString(failure_text(*record.folder_error));
  if (record.limit_ended) return QString::fromStdString(limit_ended_text(record.limit_minutes));
  // An error counts only while recording is set; one left over after the recording stopped is not
  // shown.
  if (record.recording && record.error) {
    return QString::fromStdString("Recording failed: " + failure_text(*record.error));
  }
  if (camera == CameraStatus::Disabled) return "Camera disabled";
  if (camera == CameraStatus::ModeNotOffered) {
    return "The chosen mode is not offered: camera default used";
  }
  if (camera == CameraStatus::SwitchedToMjpeg) return "USB bandwidth: switched to MJPEG";
  if (camera == CameraStatus::Waiting) return "Waiting for the camera's first frame";
  // One lost frame reads "Recording: 1 frame dropped", and it still hides "Camera enabled" below.
  if (record.recording && record.dropped > 0) {
    const char* frames = record.dropped == 1 ? "frame" : "frames";
    return QString("Recording: %1 %2 dropped").arg(record.dropped).arg(frames);
  }
  if (camera == CameraStatus::Enabled) return "Camera enabled";
  return QString();
}

QString recording_tooltip(const RecordStatus& record) {
  const QString what = record.encoder_text.empty() ? QString("Recording")
                                                   : QString::fromStdString(record.encoder_text);
  // The chunk's count alone picks the word: 1 and 5 give "1 frame in this chunk, 5 this session".
  const std::uint64_t chunk = record.camera_dropped_chunk;
  return what + QString("\nDropped by the camera: %1 %2 in this chunk, %3 this session")
                    .arg(chunk)
                    .arg(chunk == 1 ? "frame" : "frames")
                    .arg(record.camera_dropped_session);
}

}  // namespace orvanta

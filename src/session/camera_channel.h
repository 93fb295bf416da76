// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One camera from the program's side: its capture thread, the route its frames take and,
// while recording, its recorder, without any widget. The tile shows its state and sends it
// the user's clicks; the recording session starts and stops it with the other cameras.
//
// A channel belongs to one thread (the window's): every method is called there. Frames never
// pass through it: the capture thread hands each one to the route's sinks (the recorder among
// them) and leaves it in its slot for the display.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "activity/activity_recorder.h"
#include "camera_manager/camera_mode.h"
#include "camera_manager/capture.h"
#include "camera_manager/capture_thread.h"
#include "camera_manager/frame_route.h"
#include "mp4/video_codec.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "recorder/recorder.h"
#include "recorder/recording_defaults.h"

namespace orvanta {

// How a session records: into which folder, in chunks of what length, for how long at most.
struct RecordingOptions {
  std::string save_dir = "recordings";
  int chunk_minutes = RECORD_CHUNK_MINUTES;
  int max_minutes = RECORD_MAX_MINUTES;
  // At the limit the next session begins at once, for as long as nobody stops it.
  bool continuous = false;
  // What the files are encoded in ("camera" is recorded in MPEG-4 until it is written).
  VideoCodec video_codec = VideoCodec::Mpeg4;
  // "start_together": every camera begins at the same slot once all have sent a frame
  // (RecordingSession::start).
  bool start_together = false;
};

// The recording side of one camera, as its status line tells it.
struct RecordStatus {
  bool recording = false;    // in a session that still takes frames
  bool limit_ended = false;  // the session limit ended the last session
  int limit_minutes = 0;     // that session's limit
  // The last start could not create its folder (FailureKind::RecordFolder).
  std::optional<Failure> folder_error;
  std::optional<Failure> error;  // why the recorder fails right now; none while it writes
  std::uint64_t dropped = 0;     // slots the recorder dropped
  // Frames the camera dropped (gaps in its sequence numbers) in the current chunk and in the
  // session, as the timing files count them.
  std::uint64_t camera_dropped_chunk = 0;
  std::uint64_t camera_dropped_session = 0;
  // What records ("Recording with libx264"), once the first file is open; with a note when
  // a camera under "camera" sends pictures, not a stream (CAMERA_SENDS_PICTURES).
  std::string encoder_text;
  bool operator==(const RecordStatus& o) const {
    return recording == o.recording && limit_ended == o.limit_ended &&
           limit_minutes == o.limit_minutes && folder_error == o.folder_error && error == o.error &&
           dropped == o.dropped && camera_dropped_chunk == o.camera_dropped_chunk &&
           camera_dropped_session == o.camera_dropped_session && encoder_text == o.encoder_text;
  }
  bool operator!=(const RecordStatus& o) const { return !(*this == o); }
};

// What a camera's recording amounts to, for the window's header. Ended: the session limit
// ended the last session, and the camera records no more until the next start.
enum class RecordState { Off, Recording, Failed, Ended };
RecordState record_state(const RecordStatus& status);

// What the tile's tooltip says records, from the codec asked for and the encoder of the file:
// recording_encoder_text(H264, "libx264") => "Recording with libx264";
// recording_encoder_text(Camera, "mpeg4") => CAMERA_SENDS_PICTURES + "\nRecording with mpeg4";
// recording_encoder_text(Camera, COPIED_MJPEG) => CAMERA_STREAM_COPIED;
// "" while no file is open yet.
std::string recording_encoder_text(VideoCodec asked, const std::string& encoder);

// limit_ended_text(60) => "Recording ended: session limit reached";
// limit_ended_text(0) => "Not recording: session limit is 0 minutes".
std::string limit_ended_text(int limit_minutes);

class CameraChannel {
 public:
  CameraChannel(int cam_index, CaptureFactory factory,
                std::shared_ptr<const Clock> clock = system_clock());
  // Stops the capture thread first, so that no frame arrives after the file's end; the
  // recorder then finishes its file.
  ~CameraChannel();
  CameraChannel(const CameraChannel&) = delete;
  CameraChannel& operator=(const CameraChannel&) = delete;

  int cam_index() const { return cam_index_; }
  // Which camera this is: its identity (camera_identity.h), the port it is plugged into and
  // its own name. The identity and name go into every file it records from the next start;
  // the port keeps a later open from taking another camera that got this device number.
  void set_identity(std::string id, std::string bus_info, std::string name);
  const std::string& camera_id() const { return camera_id_; }
  const std::string& bus_info() const { return bus_info_; }
  const std::string& camera_name() const { return camera_name_; }
  const std::shared_ptr<const Clock>& clock() const { return clock_; }

  // Starts a capture thread in `mode` (nullopt: the device's default) and waits for its
  // first open; true when the device opened. One that does not open is tried again in the
  // background, as a camera lost while running is, until close().
  bool open(std::optional<CameraMode> mode);
  // Stops the capture thread, which releases the device. A recording goes on without frames
  // and still ends at its limit.
  void close();
  // Whether the device opened and the channel has not been closed since.
  bool is_open() const { return capture_ && capture_->opened(); }
  // The capture thread while the channel is open, else null: frames, the camera's info.
  CaptureThread* capture() const { return capture_.get(); }
  // Asks the capture thread for another mode (nullopt: the default); the next open asks for
  // it too.
  void request_mode(std::optional<CameraMode> mode);
  // The values of the camera's controls, by name: set at every open, and at once on an open
  // camera (CaptureThread::set_controls).
  void set_controls(ControlValues controls);
  const ControlValues& controls() const { return controls_; }
  // Caption, uncaptioned copies and further sinks of the camera's frames.
  FrameRoute& route() { return *route_; }

  // Starts recording this camera's frames; false when its folder cannot be created, which
  // status().folder_error then says. `on_finished` hears of each file finished cleanly, on
  // the encoder's thread. A channel that records already goes on as it is.
  // With `together_at`, its session begins at that moment (CameraRecorder::start_at).
  bool start_recording(const RecordingOptions& options, ChunkFinished on_finished = nullptr,
                       std::optional<SteadyTime> together_at = std::nullopt);
  // Ends the session at this moment without waiting for the encoder; stop_recording() then
  // waits. Stopping many cameras, end every session first, so that every file ends at the
  // same moment.
  void end_session();
  // Ends the session and waits until its files are finished. A failure to start goes too.
  void stop_recording();
  // Takes in the recorder's news: its error, frames it dropped, the session limit. True when
  // status() changed. Anyone may call it (the tile's timer, the session): whoever shows the
  // status compares it with what it showed last.
  bool poll();
  const RecordStatus& status() const { return status_; }
  RecordState record_state() const { return orvanta::record_state(status_); }
  bool is_recording() const { return status_.recording; }
  // The activity scored since the last call while recording (ActivityRecorder::take_news);
  // none when it does not record.
  ActivityRecorder::News take_activity() {
    return activity_ && status_.recording ? activity_->take_news() : ActivityRecorder::News{};
  }
  // The recorder of the current or last session; null before the first one.
  CameraRecorder* recorder() const { return recorder_.get(); }

 private:
  // The session is over for this camera: its frames no longer go to the recorder.
  void _leave_session();

  const int cam_index_;
  const CaptureFactory factory_;
  const std::shared_ptr<const Clock> clock_;
  const std::shared_ptr<FrameRoute> route_ = std::make_shared<FrameRoute>();
  std::optional<CameraMode> mode_;
  std::string camera_id_;
  std::string bus_info_;
  std::string camera_name_;
  ControlValues controls_;
  // Shared with the capture thread while recording (through route_): whichever lets go last
  // destroys it, never while the other still calls it.
  std::shared_ptr<CameraRecorder> recorder_;
  // The session's activity scores, beside the recorder, the same way shared.
  std::shared_ptr<ActivityRecorder> activity_;
  RecordStatus status_;
  VideoCodec asked_codec_ = VideoCodec::Mpeg4;  // of the current or last session
  std::unique_ptr<CaptureThread> capture_;      // last: its thread reads route_
};

}  // namespace orvanta

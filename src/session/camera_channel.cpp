// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/camera_channel.h"

#include <filesystem>
#include <utility>

#include "chunk_files/chunk_names.h"
#include "mp4/h264_encoder.h"
#include "mp4/mp4_writer.h"

namespace orvanta {

RecordState record_state(const RecordStatus& status) {
  if (status.folder_error || (status.recording && status.error)) {
    return RecordState::Failed;
  }
  if (status.recording) return RecordState::Recording;
  return status.limit_ended ? RecordState::Ended : RecordState::Off;
}

std::string recording_encoder_text(VideoCodec asked, const std::string& encoder) {
  if (encoder.empty()) return {};
  if (encoder == COPIED_MJPEG) return CAMERA_STREAM_COPIED;
  if (encoder == COPIED_H264) return CAMERA_H264_STREAM_COPIED;
  const std::string with = recording_with_text(encoder);
  return asked == VideoCodec::Camera ? std::string(CAMERA_SENDS_PICTURES) + "\n" + with : with;
}

std::string limit_ended_text(int limit_minutes) {
  // A limit of 0 never began: saying it ended would suggest something was recorded.
  if (limit_minutes <= 0) return "Not recording: session limit is 0 minutes";
  return "Recording ended: session limit reached";
}

CameraChannel::CameraChannel(int cam_index, CaptureFactory factory,
                             std::shared_ptr<const Clock> clock)
    : cam_index_(cam_index), factory_(std::move(factory)), clock_(std::move(clock)) {}

CameraChannel::~CameraChannel() {
  close();
  // The capture thread is gone: the recorder member, now the only reference, finishes its
  // file as it is destroyed.
}

void CameraChannel::set_identity(std::string id, std::string bus_info, std::string name) {
  camera_id_ = std::move(id);
  bus_info_ = std::move(bus_info);
  camera_name_ = std::move(name);
}

bool CameraChannel::open(std::optional<CameraMode> mode) {
  mode_ = std::move(mode);
  // A device is held once: an earlier capture thread lets go before the new one opens.
  capture_.reset();
  ReopenPolicy policy;
  policy.retry_first_open = true;
  policy.bus_info = bus_info_;
  capture_ = std::make_unique<CaptureThread>(factory_, cam_index_, clock_, policy, route_, mode_,
                                             controls_);
  return capture_->opened();
}

void CameraChannel::set_controls(ControlValues controls) {
  controls_ = std::move(controls);
  if (capture_) capture_->set_controls(controls_);
}

void CameraChannel::close() {
  // Stops the thread (even in the middle of a read that waits for the device) and joins it.
  capture_.reset();
}

void CameraChannel::request_mode(std::optional<CameraMode> mode) {
  mode_ = mode;
  if (capture_) capture_->request_mode(std::move(mode));
}

bool CameraChannel::start_recording(const RecordingOptions& options, ChunkFinished on_finished,
                                    std::optional<SteadyTime> together_at) {
  if (status_.recording) return true;
  // The scores and the stretches without signal go into the same file beside each chunk:
  // the activity recorder asks the recorder which chunk a frame went into, and the recorder's
  // encoder tells it where its files show no live picture.
  auto recorder_of_frames = std::make_shared<std::weak_ptr<CameraRecorder>>();
  auto activity = std::make_shared<ActivityRecorder>(
      cam_index_,
      [recorder_of_frames] {
        const auto alive = recorder_of_frames->lock();
        return alive ? alive->current_file() : std::string();
      },
      clock_);
  std::shared_ptr<CameraRecorder> recorder;
  try {
    recorder = std::make_shared<CameraRecorder>(
        options.save_dir, cam_index_, options.chunk_minutes, options.max_minutes, RECORD_FOURCC,
        RECORD_FPS, clock_, mp4_storage(RECORD_FPS, camera_id_, camera_name_, options.video_codec),
        std::move(on_finished), options.continuous, route_->label(),
        [scores = std::weak_ptr<ActivityRecorder>(activity)](const std::string& path,
                                                             const NoSignal& stretch) {
          if (const auto alive = scores.lock()) alive->note_no_signal(path, stretch);
        });
  } catch (const std::exception& e) {
    recorder_.reset();
    const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
    status_.folder_error =
        Failure{FailureKind::RecordFolder, fs_error ? fs_error->code() : std::error_code{},
                full_path(options.save_dir)};
    return false;
  }
  // Before any frame comes: the route's lock hands it over to the capture thread.
  *recorder_of_frames = recorder;
  recorder_ = std::move(recorder);
  status_ = RecordStatus{};
  status_.recording = true;
  status_.limit_minutes = options.max_minutes;
  asked_codec_ = options.video_codec;
  recorder_->copy_camera_packets(options.video_codec == VideoCodec::Camera);
  if (together_at)
    recorder_->start_at(*together_at);
  else
    recorder_->start();
  route_->add_sink(recorder_);
  // After the recorder, so that it names the chunk each frame went into.
  activity_ = std::move(activity);
  route_->add_sink(activity_);
  poll();  // a limit of 0 ends the session at once
  return true;
}

void CameraChannel::end_session() {
  if (status_.recording && recorder_) recorder_->end_session();
}

void CameraChannel::stop_recording() {
  // A failure to start belongs to the session that did not start; it goes with it.
  status_.folder_error.reset();
  if (!status_.recording) return;
  // The capture thread lets go first, so that no frame arrives after the file's end; the
  // recorder's last stretch without signal still reaches the scores (note_no_signal).
  _leave_session();
  recorder_->stop();
  if (activity_) activity_->stop();
  status_.error.reset();
}

bool CameraChannel::poll() {
  if (!status_.recording || !recorder_) return false;
  if (recorder_->limit_reached()) {
    // The recorder has finished the session's last file at the limit and refuses frames
    // from now on; the camera leaves the session too, so that a new one can begin.
    _leave_session();
    status_.limit_ended = true;
    status_.error.reset();
    return true;
  }
  // Files are written on the recorder's own thread: its failures, its recovery and the
  // frames it had to drop show here, at the next look.
  std::optional<Failure> error = recorder_->error();
  const std::uint64_t dropped = recorder_->dropped_frames();
  const CameraRecorder::CameraDrops camera = recorder_->camera_drops();
  std::string encoder_text = recording_encoder_text(asked_codec_, recorder_->encoder());
  if (error == status_.error && dropped == status_.dropped &&
      camera.chunk == status_.camera_dropped_chunk &&
      camera.session == status_.camera_dropped_session && encoder_text == status_.encoder_text)
    return false;
  status_.error = std::move(error);
  status_.dropped = dropped;
  status_.camera_dropped_chunk = camera.chunk;
  status_.camera_dropped_session = camera.session;
  status_.encoder_text = std::move(encoder_text);
  return true;
}

void CameraChannel::_leave_session() {
  route_->remove_sink(recorder_.get());
  if (activity_) {
    route_->remove_sink(activity_.get());
    activity_->end();
  }
  status_.recording = false;
}

}  // namespace orvanta

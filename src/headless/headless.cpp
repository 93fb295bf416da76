// SPDX-License-Identifier: GPL-2.0-or-later
#include "headless/headless.h"

#include <filesystem>
#include <ostream>

#include "camera_manager/camera_manager.h"
#include "camera_manager/caption.h"
#include "chunk_files/chunk_names.h"
#include "mp4/h264_encoder.h"
#include "notify/notice_sinks.h"
#include "settings_manager/settings_manager.h"
#include "theme/theme.h"

namespace orvanta {

namespace fs = std::filesystem;

// Runs the recorder without a display: the constructor sets the station up from the stored
// settings and waits for the first camera search, start_recording begins a session, and poll,
// called again and again, moves it on. News reaches the log by two ways. The station hands its
// events to _heard, while poll compares each channel's state with what seen_ holds from the last
// round and logs the differences. _placed joins the two, as it sets the state that poll starts
// from.
HeadlessRecorder::HeadlessRecorder(CaptureFactory factory, std::ostream& log,
                                   std::shared_ptr<const Clock> clock, const SettingsPlace& place)
    : log_(log), clock_(std::move(clock)), station_(std::move(factory), clock_) {
  settings_ = load_app_settings(place);
  set_hershey_captions(settings_.hershey_captions);
  options_ = {settings_.save_path,           settings_.chunk_minutes, settings_.max_minutes,
              settings_.record_continuously, settings_.video_codec,   settings_.start_together};
  keep_ = keep_rule(settings_.keep);

  // Set before the repair and the search begin, so that _heard gets the events of both;
  // search_failure_, read further down, is filled in there.
  station_.listen([this](const StationEvent& event) { _heard(event); });
  // Each camera gets its own place's caption and mode back, whatever its device number.
  station_.set_camera_ids(settings_.camera_ids);
  station_.set_camera_setup([this](const FoundCamera& camera, std::size_t at) {
    CameraSetup setup;
    setup.label = choose_label(settings_.camera_labels, static_cast<int>(at), camera.index);
    // A place beyond the end of the stored modes keeps the default mode of CameraSetup.
    if (at < settings_.camera_modes.size()) setup.mode = settings_.camera_modes[at];
    setup.controls = settings_.controls_of(camera.id);
    setup.timestamp = settings_.burn_timestamp;
    // Nothing shows the pictures: they are made only while they are recorded.
    setup.shown = false;
    return setup;
  });
  station_.repair_folder(options_.save_dir);

  events_ = std::make_unique<EventWatcher>(
      station_, make_notice_sinks(settings_, [this](const std::string& line) { _log(line); }),
      event_setup(settings_), [this](const std::string& line) { _log(line); }, clock_);

  station_.search();
  station_.wait_for_news();
  station_.take_news();
  // The exception leaves the constructor, so the caller gets no recorder and the destructor's body
  // does not run.
  if (search_failure_) std::rethrow_exception(search_failure_);
  last_watch_ = clock_->steady();
  events_->started();
}

void HeadlessRecorder::_placed(const PlacedCamera& camera) {
  CameraChannel& channel = *camera.channel;
  const std::string cam = "cam" + std::to_string(channel.cam_index()) + ": ";
  // One that does not open now is tried again in the background, as in the window.
  _log(cam + channel.route().label() +
       (channel.camera_name().empty() ? "" : " (" + channel.camera_name() + ")") +
       (camera.opened ? "" : ": Failed to open camera"));
  // The failure to open is logged already: with the flag set, poll does not add "Frame grab
  // failed", and the first new frame logs "frames again".
  seen_[&channel].failing = !camera.opened;
  if (camera.recording) _log(cam + "recording");
}

HeadlessRecorder::~HeadlessRecorder() {
  // The last notice goes before the cameras do.
  events_.reset();
  // Every file ends at this moment; the channels then finish them as they go.
  station_.stop_recording();
}

void HeadlessRecorder::_heard(const StationEvent& event) {
  if (const auto* found = std::get_if<CamerasFound>(&event)) {
    if (found->failure) {
      // Kept for the constructor to rethrow; a failure of a later search leaves no line in the
      // log.
      if (found->first) search_failure_ = found->failure;
      return;
    }
    _log(cameras_found_text(found->cameras.size()));
    for (const PlacedCamera& camera : found->cameras) _placed(camera);
  } else if (const auto* arrived = std::get_if<CameraArrived>(&event)) {
    const std::string cam = "cam" + std::to_string(arrived->camera.channel->cam_index());
    if (const auto& old = arrived->returns_from) {
      _log("cam" + std::to_string(old->cam_index()) + ": back as " + cam);
      // seen_ goes by the channel's address: an entry left behind could pass its old state to a
      // later channel made at the same address.
      seen_.erase(old.get());
    } else {
      _log(cam + ": plugged in");
    }
    _placed(arrived->camera);
  } else if (const auto* file = std::get_if<FileFinished>(&event)) {
    const std::string name = fs::path(file->path).filename().string();
    if (file->result.outcome == FinaliseOutcome::Finalised) {
      _log("finished " + name);
    } else if (const std::string reason = unfinished_reason(file->result); !reason.empty()) {
      // A file that was not finalised and has no reason to give is passed over without a line.
      _log("could not finish " + name + ": " + reason);
    }
  } else if (const auto* repaired = std::get_if<FolderRepaired>(&event)) {
    for (const std::string& line : repair_lines(repaired->report)) _log(line);
  } else if (const auto* kept = std::get_if<DiskKept>(&event)) {
    for (const std::string& name : kept->report.removed) _log("deleted " + name);
    for (const std::string& line : kept->report.failed) _log("could not delete " + line);
    if (!kept->report.text.empty()) _log(kept->report.text);
  }
}

void HeadlessRecorder::start_recording(bool until_stopped) {
  RecordingOptions options = options_;
  // Changed in the copy, so options_ keeps the setting for the next start.
  if (until_stopped) options.continuous = true;
  station_.start_recording(options, keep_);
  // Lets poll log the summary once more when this session is over.
  over_said_ = false;
  std::string how;
  if (options.continuous && options.max_minutes > 0)
    how = " (until stopped, in sessions of at most " + std::to_string(options.max_minutes) +
          (options.max_minutes == 1 ? " minute)" : " minutes)");
  _log("Recording into " + full_path(options_.save_dir) + ": " + station_.session().summary() +
       how);
  if (options.video_codec == VideoCodec::Camera) _log(CAMERA_STREAM_LOG);
  // Chosen once, here: the test encodes run before the first file needs the answer.
  if (written_codec(options.video_codec) == VideoCodec::H264) {
    for (const std::string& line : choice_lines(h264_encoder_choice())) _log(line);
  }
  poll();
}

void HeadlessRecorder::poll() {
  // What the last look found, opened at its places.
  station_.take_news();
  // Measured in steady time, so setting the wall clock neither delays nor hurries the next watch,
  // however often poll runs.
  if (clock_->steady() - last_watch_ >= kWatchPeriod) {
    last_watch_ = clock_->steady();
    station_.watch();
  }
  station_.session().poll();
  for (const auto& channel : station_.session().cameras()) {
    Seen& seen = seen_[channel.get()];
    const std::string cam = "cam" + std::to_string(channel->cam_index()) + ": ";
    if (CaptureThread* capture = channel->capture()) {
      const Grab::Outcome outcome = capture->take().outcome;
      if (outcome == Grab::Failed && !seen.failing) _log(cam + "Frame grab failed");
      if (outcome == Grab::NewFrame && seen.failing) _log(cam + "frames again");
      // NothingNew leaves the flag alone: Failed, NothingNew, Failed, NewFrame logs one failure
      // and one "frames again". Clearing it there would log the failure twice.
      if (outcome != Grab::NothingNew) seen.failing = outcome == Grab::Failed;
      if (capture->unplugged() && !seen.unplugged) _log(cam + "Camera unplugged");
      seen.unplugged = capture->unplugged();
    }
    const RecordStatus& now = channel->status();
    // Logged when it appears or changes, not when it clears; the recording error below logs its
    // end too.
    if (now.folder_error != seen.record.folder_error && now.folder_error)
      _log(cam + failure_text(*now.folder_error));
    if (now.error != seen.record.error)
      _log(cam + (now.error ? "Recording failed: " + failure_text(*now.error) : "recording again"));
    // The number is the status's count, not the increase: 3 and then 5 logs "3 frames dropped",
    // then "5 frames dropped". A return to 0 is silent.
    if (now.dropped != seen.record.dropped && now.dropped > 0)
      _log(cam + std::to_string(now.dropped) + (now.dropped == 1 ? " frame" : " frames") +
           " dropped");
    // Stored after all the comparisons, which need the previous round's values.
    seen.record = now;
  }
  events_->tick();
  const std::string& together = station_.session().together_note();
  if (together != together_said_) {
    // An empty note is remembered too, so the same text coming back later is logged again.
    together_said_ = together;
    if (!together.empty()) _log(together);
  }
  if (station_.over() && !over_said_) {
    over_said_ = true;
    _log(station_.session().summary());
  }
}

void HeadlessRecorder::_log(const std::string& line) {
  // Keeps lines whole when several threads log. The mutex is not recursive: nothing called while
  // it is held may log.
  std::lock_guard<std::mutex> hold(log_mutex_);
  log_ << APP_NAME << ": " << line << std::endl;
}

}  // namespace orvanta

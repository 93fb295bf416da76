// SPDX-License-Identifier: GPL-2.0-or-later
#include "headless/headless.h"

#include <filesystem>
#include <ostream>

#include "camera_manager/camera_identity.h"
#include "camera_manager/camera_manager.h"
#include "camera_manager/caption.h"
#include "chunk_files/chunk_names.h"
#include "settings_manager/settings_manager.h"
#include "theme/theme.h"

namespace orvanta {

namespace fs = std::filesystem;

HeadlessRecorder::HeadlessRecorder(CaptureFactory factory, std::ostream& log,
                                   std::shared_ptr<const Clock> clock, const SettingsPlace& place)
    : log_(log), factory_(std::move(factory)), clock_(std::move(clock)), station_(clock_) {
  settings_ = load_app_settings(place);
  options_ = {settings_.save_path, settings_.chunk_minutes, settings_.max_minutes,
              settings_.record_continuously};
  keep_ = keep_rule(settings_.keep);

  station_.listen([this](const StationEvent& event) { _heard(event); });
  station_.repair_folder(options_.save_dir);

  const std::vector<FoundCamera> found = find_cameras(factory_);
  _log(cameras_found_text(found.size()));
  // Each camera gets its own place's caption and mode back, whatever its device number.
  std::vector<std::string> ids;
  for (const FoundCamera& camera : found) ids.push_back(camera.id);
  const std::vector<std::size_t> places = place_cameras(settings_.camera_ids, {}, ids);
  for (std::size_t i = 0; i < found.size(); ++i) _add_camera(found[i], places[i]);
  last_watch_ = clock_->steady();
}

void HeadlessRecorder::_add_camera(const FoundCamera& camera, std::size_t place) {
  const std::string label =
      choose_label(settings_.camera_labels, static_cast<int>(place), camera.index);
  auto channel = station_.session().add_camera(camera.index, factory_);
  channel->set_identity(camera.id, camera.bus_info, camera.name);
  channel->route().set_label(label);
  channel->route().set_timestamp(settings_.burn_timestamp);
  // Nothing shows the pictures: they are made only while they are recorded.
  channel->route().set_shown({PictureNeed::Nothing, {}});
  channel->set_controls(settings_.controls_of(camera.id));
  // One that does not open now is tried again in the background, as in the window.
  const std::vector<std::optional<CameraMode>>& modes = settings_.camera_modes;
  const bool opened = channel->open(place < modes.size() ? modes[place] : std::nullopt);
  _log("cam" + std::to_string(camera.index) + ": " + label +
       (camera.name.empty() ? "" : " (" + camera.name + ")") +
       (opened ? "" : ": Failed to open camera"));
  seen_[channel.get()].failing = !opened;
  places_[channel.get()] = place;
  if (!camera.id.empty()) {
    if (settings_.camera_ids.size() <= place) settings_.camera_ids.resize(place + 1);
    settings_.camera_ids[place] = camera.id;
  }
  if (station_.session().join(*channel)) _log("cam" + std::to_string(camera.index) + ": recording");
}

void HeadlessRecorder::_watch() {
  std::vector<HeldCamera> held;
  std::set<int> known = not_cameras_;
  for (const auto& channel : station_.session().cameras()) {
    const CaptureThread* capture = channel->capture();
    const bool present = !(capture && capture->unplugged());
    held.push_back({channel->cam_index(), channel->bus_info(), channel->camera_id(),
                    places_[channel.get()], present, capture && capture->failing(),
                    capture ? capture->frames() : 0});
    if (present) known.insert(channel->cam_index());
  }
  std::vector<int> indices;
  for (int index = 0; index < MAX_DEVICE_INDEX; ++index)
    if (!known.count(index)) indices.push_back(index);
  const ProbeResult result = probe_devices(factory_, indices);
  not_cameras_.insert(result.not_cameras.begin(), result.not_cameras.end());
  const std::vector<Arrival> news = arrivals(held, settings_.camera_ids, result.cameras, waited_);
  waited_.clear();
  for (const Arrival& arrival : news) {
    if (arrival.kind == Arrival::Kind::Wait) {
      waited_[result.cameras[arrival.found].index] = arrival.port_frames;
      continue;
    }
    FoundCamera camera = result.cameras[arrival.found];
    camera.id = arrival.id;
    if (arrival.kind == Arrival::Kind::Returns) {
      for (const auto& channel : station_.session().cameras()) {
        if (places_[channel.get()] != arrival.place) continue;
        _log("cam" + std::to_string(channel->cam_index()) + ": back as cam" +
             std::to_string(camera.index));
        seen_.erase(channel.get());
        places_.erase(channel.get());
        station_.session().remove_camera(channel.get());
        break;
      }
    } else {
      _log("cam" + std::to_string(camera.index) + ": plugged in");
    }
    _add_camera(camera, arrival.place);
  }
}

HeadlessRecorder::~HeadlessRecorder() {
  // Every file ends at this moment; the channels then finish them as they go.
  station_.stop_recording();
}

void HeadlessRecorder::_heard(const StationEvent& event) {
  if (const auto* file = std::get_if<FileFinished>(&event)) {
    const std::string name = fs::path(file->path).filename().string();
    if (file->result.outcome == FinaliseOutcome::Finalised) {
      _log("finished " + name);
    } else if (const std::string reason = unfinished_reason(file->result); !reason.empty()) {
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
  if (until_stopped) options.continuous = true;
  station_.start_recording(options, keep_);
  over_said_ = false;
  std::string how;
  if (options.continuous && options.max_minutes > 0)
    how = " (until stopped, in sessions of at most " + std::to_string(options.max_minutes) +
          (options.max_minutes == 1 ? " minute)" : " minutes)");
  _log("Recording into " + full_path(options_.save_dir) + ": " + station_.session().summary() +
       how);
  poll();
}

void HeadlessRecorder::poll() {
  if (clock_->steady() - last_watch_ >= kWatchPeriod) {
    last_watch_ = clock_->steady();
    _watch();
  }
  station_.session().poll();
  for (const auto& channel : station_.session().cameras()) {
    Seen& seen = seen_[channel.get()];
    const std::string cam = "cam" + std::to_string(channel->cam_index()) + ": ";
    if (CaptureThread* capture = channel->capture()) {
      const Grab::Outcome outcome = capture->take().outcome;
      if (outcome == Grab::Failed && !seen.failing) _log(cam + "Frame grab failed");
      if (outcome == Grab::NewFrame && seen.failing) _log(cam + "frames again");
      if (outcome != Grab::NothingNew) seen.failing = outcome == Grab::Failed;
      if (capture->unplugged() && !seen.unplugged) _log(cam + "Camera unplugged");
      seen.unplugged = capture->unplugged();
    }
    const RecordStatus& now = channel->status();
    if (now.folder_error != seen.record.folder_error && now.folder_error)
      _log(cam + failure_text(*now.folder_error));
    if (now.error != seen.record.error)
      _log(cam + (now.error ? "Recording failed: " + failure_text(*now.error) : "recording again"));
    if (now.dropped != seen.record.dropped && now.dropped > 0)
      _log(cam + std::to_string(now.dropped) + (now.dropped == 1 ? " frame" : " frames") +
           " dropped");
    seen.record = now;
  }
  if (station_.over() && !over_said_) {
    over_said_ = true;
    _log(station_.session().summary());
  }
}

void HeadlessRecorder::_log(const std::string& line) {
  std::lock_guard<std::mutex> hold(log_mutex_);
  log_ << APP_NAME << ": " << line << std::endl;
}

}  // namespace orvanta

#include "headless/headless.h"

#include <filesystem>
#include <ostream>

#include "camera_manager/camera_manager.h"
#include "camera_manager/caption.h"
#include "settings_manager/settings_manager.h"
#include "theme/theme.h"

namespace orvanta {

namespace fs = std::filesystem;

HeadlessRecorder::HeadlessRecorder(CaptureFactory factory, std::ostream& log,
                                   std::shared_ptr<const Clock> clock)
    : log_(log) {
  const Settings settings = load_settings();
  const RecordingConfig config = config_from_settings(settings);
  const std::vector<std::optional<CameraMode>> modes = camera_modes_from_settings(settings);
  options_ = {config.save_path, config.chunk_minutes, config.max_minutes,
              record_continuously_from_settings(settings)};
  keep_ = keep_rule(keep_settings_from(settings));

  finaliser_ =
      std::make_unique<Finaliser>([this](const std::string& path, const FinaliseResult& result) {
        const std::string name = fs::path(path).filename().string();
        if (result.outcome == FinaliseOutcome::Finalised) {
          _log("finished " + name);
        } else if (const std::string reason = unfinished_reason(result); !reason.empty()) {
          _log("could not finish " + name + ": " + reason);
        }
      });
  session_ = std::make_unique<RecordingSession>(std::move(clock), finaliser_->hook());
  repair_ = std::make_unique<RepairPass>(options_.save_dir, [this](const RepairReport& report) {
    for (const std::string& line : repair_lines(report)) _log(line);
    std::vector<std::string> retry;
    for (const Unfinished& file : report.unfinished)
      retry.push_back((fs::path(options_.save_dir) / file.name).string());
    if (!retry.empty()) finaliser_->retry_later(retry);
  });

  keeper_ = std::make_unique<DiskKeeper>([this](const PurgeReport& report) {
    for (const std::string& name : report.removed) _log("deleted " + name);
    for (const std::string& line : report.failed) _log("could not delete " + line);
    if (!report.text.empty()) _log(report.text);
  });

  const std::vector<FoundCamera> found = find_cameras(factory);
  _log(found.empty() ? "No cameras found" : "Found " + std::to_string(found.size()) + " cameras");
  for (std::size_t i = 0; i < found.size(); ++i) {
    const int slot = static_cast<int>(i);
    const std::string label = choose_label(config.camera_labels, slot, found[i].index);
    auto channel = session_->add_camera(found[i].index, factory);
    channel->route().set_label(label);
    channel->route().set_timestamp(burn_timestamp_from_settings(settings));
    // One that does not open now is tried again in the background, as in the window.
    const bool opened = channel->open(i < modes.size() ? modes[i] : std::nullopt);
    _log("cam" + std::to_string(found[i].index) + ": " + label +
         (found[i].name.empty() ? "" : " (" + found[i].name + ")") +
         (opened ? "" : ": Failed to open camera"));
    seen_[channel.get()].failing = !opened;
  }
}

HeadlessRecorder::~HeadlessRecorder() {
  // Every file ends at this moment; the channels then finish them as they go.
  session_->stop();
  keeper_.reset();
  session_.reset();
  repair_.reset();
  finaliser_.reset();
}

void HeadlessRecorder::start_recording() {
  session_->start(options_);
  keeper_->start(options_.save_dir, keep_);
  over_said_ = false;
  _log("Recording into " + options_.save_dir + ": " + session_->summary());
  poll();
}

void HeadlessRecorder::poll() {
  session_->poll();
  for (const auto& channel : session_->cameras()) {
    Seen& seen = seen_[channel.get()];
    const std::string cam = "cam" + std::to_string(channel->cam_index()) + ": ";
    if (CaptureThread* capture = channel->capture()) {
      const Grab::Outcome outcome = capture->take().outcome;
      if (outcome == Grab::Failed && !seen.failing) _log(cam + "Frame grab failed");
      if (outcome == Grab::NewFrame && seen.failing) _log(cam + "frames again");
      if (outcome != Grab::NothingNew) seen.failing = outcome == Grab::Failed;
    }
    const RecordStatus& now = channel->status();
    if (now.folder_error != seen.record.folder_error && !now.folder_error.empty())
      _log(cam + now.folder_error);
    if (now.error != seen.record.error)
      _log(cam + (now.error.empty() ? "recording again" : "Recording failed: " + now.error));
    if (now.dropped != seen.record.dropped && now.dropped > 0)
      _log(cam + std::to_string(now.dropped) + (now.dropped == 1 ? " frame" : " frames") +
           " dropped");
    seen.record = now;
  }
  if (session_->over() && !over_said_) {
    over_said_ = true;
    keeper_->stop();
    _log(session_->summary());
  }
}

void HeadlessRecorder::_log(const std::string& line) {
  std::lock_guard<std::mutex> hold(log_mutex_);
  log_ << APP_NAME << ": " << line << std::endl;
}

}  // namespace orvanta

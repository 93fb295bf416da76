// SPDX-License-Identifier: GPL-2.0-or-later
#include "station/station.h"

#include <filesystem>

namespace orvanta {

Station::Station(std::shared_ptr<const Clock> clock, SpaceOf space,
                 std::chrono::milliseconds retry_after)
    : clock_(std::move(clock)) {
  finaliser_ = std::make_unique<Finaliser>(
      [this](const std::string& path, const FinaliseResult& result) {
        _tell(FileFinished{path, result});
      },
      retry_after);
  session_ = std::make_unique<RecordingSession>(clock_, finaliser_->hook());
  keeper_ = std::make_unique<DiskKeeper>(
      [this](const PurgeReport& report) { _tell(DiskKept{report}); }, clock_, std::move(space));
}

Station::~Station() {
  // The pass may be half way through a file: it stops and leaves it as it was.
  repair_.reset();
  keeper_.reset();
  session_.reset();
  finaliser_.reset();
}

void Station::listen(StationListener listener) {
  std::lock_guard<std::mutex> hold(listeners_mutex_);
  listeners_.push_back(std::make_shared<const StationListener>(std::move(listener)));
}

void Station::_tell(const StationEvent& event) {
  std::vector<std::shared_ptr<const StationListener>> listeners;
  {
    std::lock_guard<std::mutex> hold(listeners_mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) (*listener)(event);
}

void Station::repair_folder(const std::string& dir) {
  if (repair_ && repair_->dir() == dir) return;
  repair_.reset();
  repair_ = std::make_unique<RepairPass>(dir, [this, dir](const RepairReport& report) {
    // Whatever stopped them (a full disk) may pass while the program runs.
    std::vector<std::string> retry;
    for (const Unfinished& file : report.unfinished)
      retry.push_back((std::filesystem::path(dir) / file.name).string());
    if (!retry.empty()) finaliser_->retry_later(retry);
    _tell(FolderRepaired{dir, report});
  });
}

std::string Station::repaired_folder() const { return repair_ ? repair_->dir() : std::string(); }

void Station::start_recording(const RecordingOptions& options, const KeepRule& keep) {
  session_->start(options);
  keeper_->start(options.save_dir, keep);
  recording_ = true;
  _tell(RecordingStarted{options});
}

void Station::stop_recording() {
  session_->stop();
  keeper_->stop();
  if (!recording_) return;
  recording_ = false;
  _tell(RecordingEnded{false});
}

bool Station::over() {
  if (!session_->over()) return false;
  if (recording_) {
    recording_ = false;
    keeper_->stop();
    _tell(RecordingEnded{true});
  }
  return true;
}

void Station::wait_for_finalising() { finaliser_->wait_idle(); }

}  // namespace orvanta

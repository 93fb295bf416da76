// SPDX-License-Identifier: GPL-2.0-or-later
#include "station/station.h"

#include <filesystem>

#include "camera_manager/caption.h"

namespace orvanta {

Station::Station(CaptureFactory factory, std::shared_ptr<const Clock> clock, SpaceOf space,
                 std::chrono::milliseconds retry_after)
    : factory_(std::move(factory)), clock_(std::move(clock)) {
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
  // A probe ends in microseconds (an open and one question per device number); what a search
  // or look left untaken goes with the station.
  search_.reset();
  watch_.reset();
  // A listener may still hold a channel: its files are finished while the finaliser is here.
  release_cameras();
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

void Station::set_camera_setup(CameraSetupOf setup) { setup_ = std::move(setup); }

void Station::set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

void Station::set_camera_ids(std::vector<std::string> ids) { saved_ids_ = std::move(ids); }

std::optional<std::size_t> Station::place_of(const CameraChannel* channel) const {
  const auto it = places_.find(channel);
  if (it == places_.end()) return std::nullopt;
  return it->second;
}

void Station::release_cameras() {
  // Every camera's file ends at this moment, not one encoder's wait after another.
  session_->end_now();
  for (const auto& channel : session_->cameras()) {
    try {
      channel->close();
    } catch (...) {
      // One stubborn device must not keep the others from being let go.
    }
  }
  // Each recorder finishes its file, whoever still holds its channel (a tile, an event): none
  // hands the finaliser a file after the station.
  for (const auto& channel : session_->cameras()) channel->stop_recording();
  places_.clear();
  session_->clear();
}

void Station::check_cameras() {
  const SteadyTime now = clock_->steady();
  for (const auto& channel : session_->cameras()) {
    const auto place = place_of(channel.get());
    if (!place) continue;
    Watched& watched = watched_[*place];
    const CaptureThread* capture = channel->capture();
    const std::uint64_t frames = capture ? capture->frames() : 0;
    if (watched.channel != channel.get() || frames != watched.frames) {
      // A new channel has its own time to send its first frame.
      watched.channel = channel.get();
      watched.frames = frames;
      watched.frame_at = now;
    }
    CameraState state;
    state.unplugged = capture && capture->unplugged();
    // A closed channel (let go, or never opened) sends nothing, and is lost as well.
    state.lost = state.unplugged || span(watched.frame_at, now) >= CAMERA_LOST_AFTER;
    const RecordStatus& status = channel->status();
    state.record_error = status.error ? status.error : status.folder_error;
    // A new channel's capture starts with a picture it has not yet read.
    state.picture = capture ? capture->picture() : watched.told.picture;
    if (state == watched.told) continue;
    CameraChanged changed{channel, *place, watched.told, state};
    watched.told = state;
    _tell(changed);
  }
}

void Station::search() {
  if (searching_) {
    search_again_ = true;
    return;
  }
  release_cameras();
  searching_ = true;
  ++searches_;
  // The search asks every number again.
  not_cameras_.clear();
  waited_.clear();
  unplugged_seen_ = 0;
  // The last search has handed over its result, so its thread is at its end.
  search_.reset();
  search_ = std::make_unique<BackgroundTask<Search>>(
      "camera-search",
      [factory = factory_](const std::atomic<bool>&) {
        // A search cannot be stopped half way; a station that ends drops its result.
        Search search;
        try {
          search.found = find_cameras(factory);
        } catch (const std::exception& e) {
          search.error = e.what();
          search.failure = std::current_exception();
        } catch (...) {
          search.error = "unknown failure";
          search.failure = std::current_exception();
        }
        return search;
      },
      [this](Search search) { _post(std::move(search), std::nullopt); });
}

bool Station::watch() {
  // A search asks every number anyway; one look at a time.
  if (searching_ || watching_) return false;
  std::set<int> present;
  std::size_t unplugged = 0;
  for (const auto& channel : session_->cameras()) {
    const CaptureThread* capture = channel->capture();
    if (capture && capture->unplugged())
      ++unplugged;
    else
      present.insert(channel->cam_index());
  }
  // A camera that went may have freed a number that was a metadata node's: ask them all once.
  if (unplugged > unplugged_seen_) not_cameras_.clear();
  unplugged_seen_ = unplugged;
  std::set<int> known = not_cameras_;
  known.insert(present.begin(), present.end());
  std::vector<int> indices;
  for (int index = 0; index < MAX_DEVICE_INDEX; ++index)
    if (!known.count(index)) indices.push_back(index);
  if (indices.empty()) return false;
  watching_ = true;
  // The last look has handed over its result, so its thread is at its end.
  watch_.reset();
  watch_ = std::make_unique<BackgroundTask<ProbeResult>>(
      "camera-watch",
      [factory = factory_, indices](const std::atomic<bool>&) {
        return probe_devices(factory, indices);
      },
      [this, search = searches_](ProbeResult result) {
        _post(std::nullopt, Look{search, std::move(result)});
      });
  return true;
}

void Station::_post(std::optional<Search> search, std::optional<Look> look) {
  {
    std::lock_guard<std::mutex> hold(news_mutex_);
    if (search) searched_.push_back(std::move(*search));
    if (look) looked_.push_back(std::move(*look));
  }
  news_came_.notify_all();
  if (wake_) wake_();
}

void Station::wait_for_news() {
  std::unique_lock<std::mutex> hold(news_mutex_);
  news_came_.wait(hold, [this] {
    return (!searching_ || !searched_.empty()) && (!watching_ || !looked_.empty());
  });
}

void Station::take_news() {
  std::vector<Search> searched;
  std::vector<Look> looked;
  {
    std::lock_guard<std::mutex> hold(news_mutex_);
    searched.swap(searched_);
    looked.swap(looked_);
  }
  // One search runs at a time, and hands over one result; so does a look. A listener may
  // search again meanwhile: what it starts comes with the next call.
  for (Search& search : searched) _searched(std::move(search));
  for (Look& look : looked) _looked(std::move(look));
}

void Station::_searched(Search search) {
  searching_ = false;
  const bool first = first_search_;
  first_search_ = false;
  if (search_again_) {
    search_again_ = false;
    this->search();
    return;
  }
  // Each camera gets its own place back, whatever device number it has now.
  std::vector<std::string> ids;
  for (const FoundCamera& camera : search.found) ids.push_back(camera.id);
  const std::vector<std::size_t> places = place_cameras(saved_ids_, {}, ids);
  CamerasFound found;
  found.error = std::move(search.error);
  found.failure = search.failure;
  found.first = first;
  // A camera that does not open (unplugged since the search, say) keeps its place and says
  // so; it is tried again in the background, as a camera lost while running is. A search
  // while recording goes on recording, each camera in new files.
  for (std::size_t i = 0; i < search.found.size(); ++i)
    found.cameras.push_back(_place(search.found[i], places[i]));
  _tell(found);
}

void Station::_looked(Look look) {
  watching_ = false;
  // A search begun since finds them itself, with every other camera.
  if (searching_ || look.search != searches_) return;
  const ProbeResult& result = look.result;
  not_cameras_.insert(result.not_cameras.begin(), result.not_cameras.end());
  if (result.cameras.empty()) return;
  std::vector<HeldCamera> held;
  for (const auto& channel : session_->cameras()) {
    const CaptureThread* capture = channel->capture();
    held.push_back({channel->cam_index(), channel->bus_info(), channel->camera_id(),
                    place_of(channel.get()).value_or(0), !(capture && capture->unplugged()),
                    capture && capture->failing(), capture ? capture->frames() : 0});
  }
  const std::vector<Arrival> news = arrivals(held, saved_ids_, result.cameras, waited_);
  waited_.clear();
  for (const Arrival& arrival : news) {
    if (arrival.kind == Arrival::Kind::Wait) {
      waited_[result.cameras[arrival.found].index] = arrival.port_frames;
      continue;
    }
    FoundCamera camera = result.cameras[arrival.found];
    camera.id = arrival.id;
    std::shared_ptr<CameraChannel> returns_from;
    if (arrival.kind == Arrival::Kind::Returns) {
      // Its place moves to the new number: a new channel there, the old one let go.
      for (const auto& channel : session_->cameras()) {
        if (place_of(channel.get()) != arrival.place) continue;
        returns_from = channel;
        break;
      }
      if (returns_from) {
        places_.erase(returns_from.get());
        session_->remove_camera(returns_from.get());
        returns_from->close();
        returns_from->stop_recording();  // its file is finished, as a channel let go does
      }
    }
    _tell(CameraArrived{_place(camera, arrival.place), std::move(returns_from)});
  }
}

PlacedCamera Station::_place(const FoundCamera& camera, std::size_t place) {
  CameraSetup setup;
  if (setup_)
    setup = setup_(camera, place);
  else
    setup.label = choose_label({}, static_cast<int>(place), camera.index);
  PlacedCamera placed;
  placed.place = place;
  placed.channel = session_->add_camera(camera.index, factory_);
  CameraChannel& channel = *placed.channel;
  channel.set_identity(camera.id, camera.bus_info, camera.name);
  channel.route().set_label(setup.label);
  channel.route().set_timestamp(setup.timestamp);
  // Nothing shows the pictures: they are made only while they are recorded.
  if (!setup.shown) channel.route().set_shown({PictureNeed::Nothing, {}});
  channel.set_controls(setup.controls);
  placed.opened = channel.open(setup.mode);
  places_[placed.channel.get()] = place;
  if (!camera.id.empty()) {
    if (saved_ids_.size() <= place) saved_ids_.resize(place + 1);
    saved_ids_[place] = camera.id;
  }
  placed.recording = session_->join(channel);
  return placed;
}

}  // namespace orvanta

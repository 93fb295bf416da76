// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings_manager/app_settings.h"

#include <algorithm>
#include <system_error>

namespace orvanta {

namespace fs = std::filesystem;

SettingsPlace find_settings_place(const PlaceLookup& lookup) {
  const fs::path working_file = lookup.working_dir / SETTINGS_FILE;
  const SettingsPlace working{working_file, {}};
  if (lookup.is_file && lookup.is_file(working_file)) return working;
  // The base directory specification takes only an absolute XDG_CONFIG_HOME.
  fs::path config = lookup.config_home;
  if (!config.is_absolute()) {
    if (lookup.home.empty() || !fs::path(lookup.home).is_absolute()) return working;
    config = fs::path(lookup.home) / ".config";
  }
  if (!lookup.videos_folder.is_absolute()) return working;
  return {config / "orvanta" / SETTINGS_FILE, lookup.videos_folder};
}

std::string recordings_folder(const SettingsPlace& place, const std::string& path) {
  if (place.recordings_base.empty() || path.empty() || fs::path(path).is_absolute()) return path;
  return (place.recordings_base / path).lexically_normal().string();
}

void AppSettings::set_recording(const RecordingConfig& config) {
  camera_labels = config.camera_labels;
  save_path = config.save_path;
  chunk_minutes = config.chunk_minutes;
  max_minutes = config.max_minutes;
}

ControlValues AppSettings::controls_of(const std::string& id) const {
  const auto it = camera_controls.find(id);
  return it == camera_controls.end() ? ControlValues{} : it->second;
}

namespace {

// The controls of every camera with an entry in "camera_controls", as
// camera_controls_from_settings reads them.
std::map<std::string, ControlValues> all_camera_controls(const Settings& record) {
  std::map<std::string, ControlValues> all;
  if (!record.is_object()) return all;
  const auto it = record.find("camera_controls");
  if (it == record.end() || !it->is_object()) return all;
  for (const auto& item : it->items()) {
    ControlValues values = camera_controls_from_settings(record, item.key());
    if (!values.empty()) all[item.key()] = std::move(values);
  }
  return all;
}

// Two identity lists say the same when they do after padding the shorter with "": a place
// past the end of the list has no identity either.
std::string id_at(const std::vector<std::string>& ids, std::size_t k) {
  return k < ids.size() ? ids[k] : std::string();
}

void write_camera_ids(Settings& record, const std::vector<std::string>& was,
                      const std::vector<std::string>& now) {
  const std::size_t places = std::max(was.size(), now.size());
  std::vector<std::optional<std::string>> changed(places);
  bool any = false;
  for (std::size_t k = 0; k < places; ++k) {
    if (id_at(was, k) == id_at(now, k)) continue;
    changed[k] = id_at(now, k);
    any = true;
  }
  if (!any) return;
  Settings& list = record["camera_ids"];
  if (!list.is_array()) list = Settings::array();
  for (std::size_t k = 0; k < places; ++k) {
    if (!changed[k]) continue;
    while (list.size() <= k) list.push_back(nullptr);
    list[k] = changed[k]->empty() ? Settings(nullptr) : Settings(*changed[k]);
  }
}

void write_camera_modes(Settings& record, const std::vector<std::optional<CameraMode>>& was,
                        const std::vector<std::optional<CameraMode>>& now) {
  const std::size_t places = std::max(was.size(), now.size());
  for (std::size_t k = 0; k < places; ++k) {
    const std::optional<CameraMode> before = k < was.size() ? was[k] : std::nullopt;
    const std::optional<CameraMode> after = k < now.size() ? now[k] : std::nullopt;
    if (before != after) store_camera_mode(record, k, after);
  }
}

void write_camera_controls(Settings& record, const std::map<std::string, ControlValues>& was,
                           const std::map<std::string, ControlValues>& now) {
  static const ControlValues none;
  const auto of = [](const std::map<std::string, ControlValues>& all,
                     const std::string& id) -> const ControlValues& {
    const auto it = all.find(id);
    return it == all.end() ? none : it->second;
  };
  std::vector<std::string> ids;
  for (const auto& [id, values] : was) ids.push_back(id);
  for (const auto& [id, values] : now) ids.push_back(id);
  for (const std::string& id : ids) {
    const ControlValues& before = of(was, id);
    const ControlValues& after = of(now, id);
    if (before == after) continue;
    for (const auto& [name, value] : after) {
      const auto old = before.find(name);
      if (old == before.end() || old->second != value)
        store_camera_control(record, id, name, value);
    }
    for (const auto& [name, value] : before)
      if (!after.count(name)) store_camera_control(record, id, name, std::nullopt);
  }
}

}  // namespace

AppSettings settings_from_record(const Settings& record, const SettingsPlace& place) {
  AppSettings settings;
  settings.set_recording(config_from_settings(record, settings.recording()));
  settings.save_path = recordings_folder(place, settings.save_path);
  settings.camera_modes = camera_modes_from_settings(record);
  settings.camera_ids = camera_ids_from_settings(record);
  settings.camera_controls = all_camera_controls(record);
  settings.record_continuously = record_continuously_from_settings(record);
  settings.keep = keep_settings_from(record);
  settings.burn_timestamp = burn_timestamp_from_settings(record);
  settings.video_codec = video_codec_from_settings(record);
  settings.grid_columns = grid_columns_from_settings(record);
  settings.review_folders = review_folders_from_settings(record);
  settings.place = place;
  settings.record = record.is_object() ? record : Settings::object();
  return settings;
}

Settings record_of(const AppSettings& settings) {
  const AppSettings was = settings_from_record(settings.record, settings.place);
  Settings record = was.record;
  store_changes(record, was.recording(), settings.recording());
  write_camera_modes(record, was.camera_modes, settings.camera_modes);
  write_camera_ids(record, was.camera_ids, settings.camera_ids);
  write_camera_controls(record, was.camera_controls, settings.camera_controls);
  if (settings.record_continuously != was.record_continuously)
    store_record_continuously(record, settings.record_continuously);
  store_keep_changes(record, was.keep, settings.keep);
  if (settings.burn_timestamp != was.burn_timestamp)
    store_burn_timestamp(record, settings.burn_timestamp);
  if (settings.video_codec != was.video_codec) store_video_codec(record, settings.video_codec);
  if (settings.grid_columns != was.grid_columns) store_grid_columns(record, settings.grid_columns);
  if (settings.review_folders != was.review_folders)
    store_review_folders(record, settings.review_folders);
  return record;
}

AppSettings load_app_settings(const SettingsPlace& place) {
  Settings defaults = default_settings();
  if (!place.recordings_base.empty())
    defaults["save_path"] = (place.recordings_base / "recordings").lexically_normal().string();
  return settings_from_record(load_settings(place.file, defaults), place);
}

void save_app_settings(AppSettings& settings) {
  settings.record = record_of(settings);
  // The folder of a file outside the working directory may not be there yet (the first
  // save to ~/.config/orvanta); a failure to make it shows as the save's own failure.
  const fs::path folder = settings.place.file.parent_path();
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
  save_settings(settings.record, settings.place.file);
}

}  // namespace orvanta

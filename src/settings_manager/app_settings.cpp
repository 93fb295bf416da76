// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings_manager/app_settings.h"

#include <algorithm>
#include <system_error>

#include "notify/command_sink.h"

namespace orvanta {

namespace fs = std::filesystem;

SettingsPlace find_settings_place(const PlaceLookup& lookup) {
  const fs::path working_file = lookup.working_dir / SETTINGS_FILE;
  const SettingsPlace working{working_file, {}};
  if (lookup.is_file && lookup.is_file(working_file)) return working;
  // XDG_CONFIG_HOME counts only when it is absolute; otherwise ~/.config, as desktops read it.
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

EventSettings event_settings_from(const Settings& record) {
  EventSettings events;
  if (!record.is_object()) return events;
  const auto text = [&record](const char* key, std::string& value) {
    const auto it = record.find(key);
    if (it != record.end() && it->is_string()) value = it->get<std::string>();
  };
  const auto number = [&record](const char* key, int& value, int low, int high) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return;
    const double read = it->get<double>();
    value = read < low ? low : read > high ? high : static_cast<int>(read);
  };
  text("station_name", events.station_name);
  number("event_quiet_seconds", events.quiet_seconds, 0, 24 * 3600);
  number("event_heartbeat_minutes", events.heartbeat_minutes, 0, 7 * 24 * 60);
  if (const auto it = record.find("event_command"); it != record.end()) {
    if (it->is_string()) {
      events.command = split_command(it->get<std::string>());
    } else if (it->is_array()) {
      for (const Settings& word : *it)
        if (word.is_string()) events.command.push_back(word.get<std::string>());
    }
  }
  text("event_webhook", events.webhook);
  if (const auto it = record.find("event_webhook_snapshots");
      it != record.end() && it->is_boolean())
    events.webhook_snapshots = it->get<bool>();
  text("mqtt_url", events.mqtt_url);
  text("mqtt_ca_file", events.mqtt_ca_file);
  if (const auto it = record.find("desktop_events"); it != record.end() && it->is_array())
    for (const Settings& kind : *it)
      if (kind.is_string()) events.desktop_events.push_back(kind.get<std::string>());
  return events;
}

void store_event_changes(Settings& record, const EventSettings& before,
                         const EventSettings& after) {
  if (after.station_name != before.station_name) record["station_name"] = after.station_name;
  if (after.quiet_seconds != before.quiet_seconds)
    record["event_quiet_seconds"] = after.quiet_seconds;
  if (after.heartbeat_minutes != before.heartbeat_minutes)
    record["event_heartbeat_minutes"] = after.heartbeat_minutes;
  if (after.command != before.command) record["event_command"] = after.command;
  if (after.webhook != before.webhook) record["event_webhook"] = after.webhook;
  if (after.webhook_snapshots != before.webhook_snapshots)
    record["event_webhook_snapshots"] = after.webhook_snapshots;
  if (after.mqtt_url != before.mqtt_url) record["mqtt_url"] = after.mqtt_url;
  if (after.mqtt_ca_file != before.mqtt_ca_file) record["mqtt_ca_file"] = after.mqtt_ca_file;
  if (after.desktop_events != before.desktop_events)
    record["desktop_events"] = after.desktop_events;
}

namespace {
// Where the user:password of a URL's authority is: the ':' and '@' around the password, or
// npos when it has none.
std::pair<std::size_t, std::size_t> password_span(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = url.find_first_of("/?#", from);
  const std::size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < from) return {std::string::npos, std::string::npos};
  const std::size_t colon = url.find(':', from);
  if (colon == std::string::npos || colon > at) return {std::string::npos, std::string::npos};
  return {colon, at};
}
}  // namespace

std::string mask_password(const std::string& url) {
  const auto [colon, at] = password_span(url);
  if (colon == std::string::npos) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

bool has_password(const std::string& url) { return password_span(url).first != std::string::npos; }

AppSettings settings_from_record(const Settings& record, const SettingsPlace& place) {
  AppSettings settings;
  settings.set_recording(config_from_settings(record, settings.recording()));
  settings.save_path = recordings_folder(place, settings.save_path);
  settings.camera_modes = camera_modes_from_settings(record);
  settings.camera_ids = camera_ids_from_settings(record);
  settings.camera_controls = all_camera_controls(record);
  settings.record_continuously = record_continuously_from_settings(record);
  settings.start_together = start_together_from_settings(record);
  settings.keep = keep_settings_from(record);
  settings.burn_timestamp = burn_timestamp_from_settings(record);
  settings.video_codec = video_codec_from_settings(record);
  settings.grid_columns = grid_columns_from_settings(record);
  settings.review_folders = review_folders_from_settings(record);
  settings.events = event_settings_from(record);
  settings.window_geometry = window_geometry_from_settings(record);
  settings.hershey_captions = hershey_captions_from_settings(record);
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
  if (settings.start_together != was.start_together)
    store_start_together(record, settings.start_together);
  store_keep_changes(record, was.keep, settings.keep);
  if (settings.burn_timestamp != was.burn_timestamp)
    store_burn_timestamp(record, settings.burn_timestamp);
  if (settings.video_codec != was.video_codec) store_video_codec(record, settings.video_codec);
  if (settings.grid_columns != was.grid_columns) store_grid_columns(record, settings.grid_columns);
  if (settings.review_folders != was.review_folders)
    store_review_folders(record, settings.review_folders);
  store_event_changes(record, was.events, settings.events);
  if (settings.window_geometry != was.window_geometry)
    store_window_geometry(record, settings.window_geometry);
  if (settings.hershey_captions != was.hershey_captions)
    store_hershey_captions(record, settings.hershey_captions);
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
  save_settings(settings.record, settings.place.file,
                has_password(settings.events.mqtt_url) || has_password(settings.events.webhook));
}

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The user's settings as one value: read once from the settings file, edited as a copy (the
// Settings dialog), applied by its owner and written back as the changes only. Where the file
// lives is decided once at the start (SettingsPlace).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "camera_manager/camera_controls.h"
#include "camera_manager/camera_mode.h"
#include "settings_manager/settings_manager.h"

namespace orvanta {

// Where the settings file is and what a relative recordings folder in it is relative to.
// The default, {"settings.json", ""}, is the working directory for both.
struct SettingsPlace {
  std::filesystem::path file = SETTINGS_FILE;
  // Empty: the working directory. Otherwise absolute; the default recordings folder is its
  // "recordings" folder.
  std::filesystem::path recordings_base;
  bool operator==(const SettingsPlace& other) const {
    return file == other.file && recordings_base == other.recordings_base;
  }
};

// What find_settings_place looks at; the caller reads the environment, tests give values.
struct PlaceLookup {
  // Where the program works: the folder it was started in, or the videos folder's Orvanta
  // once --in-videos-folder moved it there.
  std::filesystem::path working_dir;
  std::string config_home;              // $XDG_CONFIG_HOME, as set (maybe empty or relative)
  std::string home;                     // $HOME
  std::filesystem::path videos_folder;  // the Orvanta folder of the user's videos folder
  // Whether a regular file (links followed) is at the path.
  std::function<bool(const std::filesystem::path&)> is_file;
};

// Where the settings are: a settings.json in the working directory wins (today's setups and
// scripts, and --in-videos-folder's folder), with its recordings folder there too; else
// $XDG_CONFIG_HOME/orvanta/settings.json (~/.config when XDG_CONFIG_HOME is unset or not
// absolute), whether it is there yet or not, with relative recordings folders in
// `videos_folder`. Without a home or a videos folder, the working directory again.
// find_settings_place({"/tmp", "", "/home/me", "/home/me/Videos/Orvanta", none})
//   => {"/home/me/.config/orvanta/settings.json", "/home/me/Videos/Orvanta"}
SettingsPlace find_settings_place(const PlaceLookup& lookup);

// The recordings folder `path` names: a relative one is taken in place.recordings_base, if
// there is one. recordings_folder({.., "/v/Orvanta"}, "clips") => "/v/Orvanta/clips"
std::string recordings_folder(const SettingsPlace& place, const std::string& path);

// Where events go and how often (the notices, src/notify). Nothing is sent anywhere unless
// its destination is set.
struct EventSettings {
  std::string station_name;   // "station_name": "" for the host name
  int quiet_seconds = 60;     // "event_quiet_seconds": per kind and camera, at most one a period
  int heartbeat_minutes = 5;  // "event_heartbeat_minutes": 0 for none
  // "event_command": the program and its arguments (a JSON list, or one string split as a
  // shell splits words, split_command); empty for none.
  std::vector<std::string> command;
  std::string webhook;             // "event_webhook": an http:// or https:// URL
  bool webhook_snapshots = false;  // "event_webhook_snapshots": snapshots sent along, as base64
  std::string mqtt_url;            // "mqtt_url": mqtt://[user:password@]host[:port], mqtts://
  std::string mqtt_ca_file;        // "mqtt_ca_file": the CA that signs the broker's certificate
  std::vector<std::string> desktop_events;  // "desktop_events": the kinds the desktop shows
  bool operator==(const EventSettings& o) const {
    return station_name == o.station_name && quiet_seconds == o.quiet_seconds &&
           heartbeat_minutes == o.heartbeat_minutes && command == o.command &&
           webhook == o.webhook && webhook_snapshots == o.webhook_snapshots &&
           mqtt_url == o.mqtt_url && mqtt_ca_file == o.mqtt_ca_file &&
           desktop_events == o.desktop_events;
  }
};
// The values of a record's event keys (wrong types and missing keys give the defaults;
// quiet seconds at least 0, heartbeat minutes 0 to a week).
EventSettings event_settings_from(const Settings& record);
// Writes into `record` the event keys whose values differ between `before` and `after`.
void store_event_changes(Settings& record, const EventSettings& before, const EventSettings& after);
// A URL as the log and the Settings page may show it: its password, if any, as "***".
// mask_password("mqtt://me:secret@broker:1883") => "mqtt://me:***@broker:1883"
std::string mask_password(const std::string& url);
// Whether the URL carries a password (user:password@).
bool has_password(const std::string& url);

struct AppSettings {
  // "camera_labels", "save_path", "record_chunk_minutes", "max_record_minutes"
  std::vector<std::string> camera_labels;
  std::string save_path = "recordings";
  int chunk_minutes = RECORD_CHUNK_MINUTES;
  int max_minutes = RECORD_MAX_MINUTES;
  // "camera_modes": per place in the grid; nullopt for the camera's own default.
  std::vector<std::optional<CameraMode>> camera_modes;
  // "camera_ids": the camera identity per place ("" for none). Captions and modes follow it.
  std::vector<std::string> camera_ids;
  // "camera_controls": the control values chosen, by camera identity.
  std::map<std::string, ControlValues> camera_controls;
  // "record_continuously": at the session limit the next session begins at once.
  bool record_continuously = false;
  // "start_together": every camera begins recording at the same slot, once all sent a frame.
  bool start_together = false;
  // "keep_free_mb", "keep_days"
  KeepSettings keep;
  // "burn_timestamp": frames carry their wall-clock time at their top right.
  bool burn_timestamp = false;
  // "video_codec": what recordings are encoded in.
  VideoCodec video_codec = VideoCodec::Mpeg4;
  // "grid_columns": 1 to 4, or 0 for as many as show the pictures largest.
  int grid_columns = 0;
  // "review_folders": the folders Review reads besides the recordings folder.
  std::vector<std::string> review_folders;
  // The events' keys.
  EventSettings events;
  // "window_geometry": where the main window was when it last closed; nullopt for none.
  std::optional<WindowGeometry> window_geometry;
  // "caption_font": "hershey" for the classic stroke font in the captions.
  bool hershey_captions = false;

  // Where the values were read from and are written to.
  SettingsPlace place;
  // The record as read (with the defaults load_settings adds): keys the program does not
  // know, and the known ones as the file wrote them, for writing back only what changed.
  Settings record = Settings::object();

  RecordingConfig recording() const {
    return {camera_labels, save_path, chunk_minutes, max_minutes};
  }
  void set_recording(const RecordingConfig& config);
  // The controls kept for camera `id`; none for "" or an unknown camera.
  ControlValues controls_of(const std::string& id) const;
};

// The values of a record, each key read as its *_from_settings function reads it (wrong
// types and missing keys give the defaults); the recordings folder taken in `place`.
AppSettings settings_from_record(const Settings& record, const SettingsPlace& place = {});

// settings.record with the values written that differ from what the record reads as: a value
// left as read leaves its key exactly as it was (or absent), and keys unknown to the program
// stay in their place. A key is added at the end the first time it changes.
Settings record_of(const AppSettings& settings);

// The settings of the file at `place` (load_settings: defaults when it is missing or
// broken); for a file outside the working directory the default recordings folder is
// absolute, "recordings" in place.recordings_base.
AppSettings load_app_settings(const SettingsPlace& place = {});

// Writes the changes into the file at settings.place (making its folder if need be), which
// then holds settings.record; a failure is said as save_settings says it. A file that holds a
// password (in "mqtt_url" or "event_webhook") is written readable by its owner only.
void save_app_settings(AppSettings& settings);

}  // namespace orvanta

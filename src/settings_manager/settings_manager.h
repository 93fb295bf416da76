// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The settings file as a record: loading with defaults, saving, and how each key reads from
// and is written into the record. The program works with the values (app_settings.h).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "camera_manager/camera_controls.h"
#include "camera_manager/camera_mode.h"
#include "mp4/video_codec.h"
#include "retention/purge.h"

#include "settings_manager/dialog_texts.h"
#include "settings_manager/settings_layout.h"
#include "settings_manager/settings_record.h"

namespace orvanta {

inline constexpr const char* SETTINGS_FILE = "settings.json";

// A settings file larger than this is not read: no real one comes near it, and reading and
// parsing a huge one would stall the start for seconds and take gigabytes.
inline constexpr std::uintmax_t MAX_SETTINGS_BYTES = 1024 * 1024;

// camera_labels [], save_path "recordings", record_chunk_minutes 5, max_record_minutes 60,
// window_geometry null, in that order.
const Settings& default_settings();

// The record in the settings file `file` (by default the working directory's), with
// `defaults` for missing keys; the defaults alone when the file is absent, unreadable, not a
// regular file (after following links), not JSON or not an object, all silently, and when it is
// larger than MAX_SETTINGS_BYTES, which one line on standard output explains. Never creates or
// changes the file, and never waits on a pipe or a device.
Settings load_settings(const std::filesystem::path& file = SETTINGS_FILE,
                       const Settings& defaults = default_settings());

// Replaces the settings file `file` (by default the working directory's) with the record, in the
// layout of format_settings, without ever leaving a half-written file; through a symbolic link the
// link's target is replaced and the link kept. On failure prints
// "Failed to save settings: {reason}" to standard output and keeps the old file. With
// `owner_only` (the record holds a password) the file is its owner's alone to read (0600).
void save_settings(const Settings& data, const std::filesystem::path& file = SETTINGS_FILE,
                   bool owner_only = false);

// The four values from a record. A key that is missing or holds a value of the wrong type
// leaves the given fallback; in a caption list, an entry that is not a string reads as an
// empty caption and the others keep their places. Minutes are cut to whole ones and brought
// into range (chunk_minutes_in_range, session_minutes_in_range).
RecordingConfig config_from_settings(const Settings& data, RecordingConfig fallback = {});

// Writes the four values into the record under their keys; keys already there keep their place.
void store_config(Settings& data, const RecordingConfig& config);

// The modes chosen per position in the found-camera list, from "camera_modes" (entries like
// "1280x720@30 MJPG"); nullopt, the camera's default, for null, for an entry that does not
// read as a mode and past the end of the list (or without the key).
std::vector<std::optional<CameraMode>> camera_modes_from_settings(const Settings& data);

// Writes the mode chosen for position `slot` (nullopt: the default, written as null) into
// "camera_modes", padding the list with nulls; the key is added at the end of the record the
// first time. Other entries, and the key's place, stay.
void store_camera_mode(Settings& data, std::size_t slot, const std::optional<CameraMode>& mode);

// The camera identity kept for each place in the grid, from "camera_ids" (camera_identity.h);
// "" where there is none: null, an entry that is not a string, past the end of the list, and
// every place when the key is missing or holds no list (the cameras then take their places
// in the order they are found).
std::vector<std::string> camera_ids_from_settings(const Settings& data);

// Writes "camera_ids": for each place k below ids.size() where a camera sits (ids[k] set),
// its identity (null for a camera without one); the entries of the other places stay as they
// were, and the list is padded with nulls. A value that is no list is replaced. The key is
// added at the end of the record the first time a camera has an identity.
void store_camera_ids(Settings& data, const std::vector<std::optional<std::string>>& ids);

// The control values the user chose for camera `id` (camera_identity.h), from
// "camera_controls": an object from identity to an object from control name to value. Whole
// numbers and booleans (as 1 and 0) count; entries of other types are ignored, as are the
// key and the camera's entry when they are no objects.
ControlValues camera_controls_from_settings(const Settings& data, const std::string& id);

// Writes one control value of camera `id` under "camera_controls" (nullopt removes it: the
// camera's own value again); every other entry stays as it was. A key or camera entry that
// is no object is replaced. The key is added at the end of the record the first time.
void store_camera_control(Settings& data, const std::string& id, const std::string& name,
                          std::optional<std::int32_t> value);

// "record_continuously": whether the next session begins at once when one reaches its limit;
// false when the key is missing or not a boolean.
bool record_continuously_from_settings(const Settings& data);
// Writes "record_continuously"; the key is added at the end of the record the first time.
void store_record_continuously(Settings& data, bool on);

// "start_together": whether every camera begins recording at the same slot; false when the
// key is missing or not a boolean.
bool start_together_from_settings(const Settings& data);
// Writes "start_together"; the key is added at the end of the record the first time.
void store_start_together(Settings& data, bool on);

// "keep_free_mb" and "keep_days": the free space kept on the recordings folder's disk, in
// megabytes (10^6 bytes), and the days recordings are kept; 0 is off for either. A value
// that is missing or no number reads as 0, and numbers are cut to whole ones and brought
// into [0, MAX_KEEP_FREE_MB] and [0, MAX_KEEP_DAYS].
inline constexpr int MAX_KEEP_FREE_MB = 1'000'000'000;  // a petabyte
inline constexpr int MAX_KEEP_DAYS = 36'525;            // a hundred years
struct KeepSettings {
  int keep_free_mb = 0;
  int keep_days = 0;
  bool operator==(const KeepSettings& other) const {
    return keep_free_mb == other.keep_free_mb && keep_days == other.keep_days;
  }
};
KeepSettings keep_settings_from(const Settings& data);
// The rule the disk keeper follows: keep_rule({2000, 30}) => {2'000'000'000 bytes, 30 days}.
KeepRule keep_rule(const KeepSettings& keep);
// Writes the values that differ between `before` and `after`; a key is added at the end of
// the record the first time.
void store_keep_changes(Settings& data, const KeepSettings& before, const KeepSettings& after);

// "burn_timestamp": whether frames carry their wall-clock time; false when the key is
// missing or not a boolean.
bool burn_timestamp_from_settings(const Settings& data);
// Writes "burn_timestamp"; the key is added at the end of the record the first time.
void store_burn_timestamp(Settings& data, bool on);

// "video_codec": what recordings are encoded in, "mpeg4", "h264" or "camera"; MPEG-4 when the
// key is missing or names none of them.
VideoCodec video_codec_from_settings(const Settings& data);
// Writes "video_codec"; the key is added at the end of the record the first time.
void store_video_codec(Settings& data, VideoCodec codec);

// "grid_columns": how many columns the live grid has, 1 to 4; 0 (the grid chooses, "auto" in
// the file) when the key is missing or not a number, a number outside the range brought to
// its nearest end.
int grid_columns_from_settings(const Settings& data);
// Writes "grid_columns" ("auto" for 0); the key is added at the end of the record the first time.
void store_grid_columns(Settings& data, int columns);

// "window_geometry": where the main window was when it last closed, in the desktop's
// coordinates: its inside (no window frame), whether it was maximised (the rectangle is then
// the one it returns to) and the name of the screen it was on. Written as
// {"x": 10, "y": 20, "width": 1280, "height": 800, "maximized": false, "screen": "HDMI-1"}.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  std::string screen;  // "" when unknown
  bool operator==(const WindowGeometry& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height &&
           maximized == o.maximized && screen == o.screen;
  }
  bool operator!=(const WindowGeometry& o) const { return !(*this == o); }
};
// Larger than any desktop: a value beyond it is no window's.
inline constexpr int MAX_WINDOW_COORDINATE = 100'000;
// nullopt (the window opens at its first size) for null, a missing key, and a value that is no
// window's: not an object, x, y, width or height missing or no whole number, a size below 1 or
// any of them beyond MAX_WINDOW_COORDINATE. "maximized" other than a boolean reads as false,
// "screen" other than a string as "".
std::optional<WindowGeometry> window_geometry_from_settings(const Settings& data);
// Writes "window_geometry" (nullopt: null), in the key's place.
void store_window_geometry(Settings& data, const std::optional<WindowGeometry>& geometry);

// "caption_font": "hershey" draws the captions burned into the pictures in the classic
// stroke font (ASCII only); anything else, or no key, in the caption font.
bool hershey_captions_from_settings(const Settings& data);
// Writes "caption_font" ("hershey", or "default"); added at the end the first time.
void store_hershey_captions(Settings& data, bool hershey);

// "review_folders": the folders Review reads besides the recordings folder (other machines'
// recordings, say), in the order they were added. Non-empty strings count; other entries, and
// a key that holds no list, read as none.
std::vector<std::string> review_folders_from_settings(const Settings& data);
// Writes "review_folders" (the Review window's Add and Remove); the key is added at the end of
// the record the first time.
void store_review_folders(Settings& data, const std::vector<std::string>& folders);

// Writes only the values that differ between `before` and `after`, so that confirming the
// settings without a change leaves every entry exactly as the file had it (a caption list
// with non-string entries, a limit beyond the dialog's, a real number).
void store_changes(Settings& data, const RecordingConfig& before, const RecordingConfig& after);

}  // namespace orvanta

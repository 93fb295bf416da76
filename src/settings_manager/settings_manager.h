#pragma once
// The user's settings, kept in "settings.json" in the working directory.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "theme/theme.h"

namespace orvanta {

// Ordered key/value record of the settings file: the file's keys in their order, then the
// missing defaults. Keys the program does not know are kept and written back.
using Settings = nlohmann::ordered_json;

inline constexpr const char* SETTINGS_FILE = "settings.json";

// camera_labels [], save_path "recordings", record_chunk_minutes 5, max_record_minutes 60,
// window_geometry null, in that order.
const Settings& default_settings();

// The record in the working directory's settings file, with defaults for missing keys; the
// defaults alone when the file is absent, unreadable, not JSON or not an object. Never
// creates or changes the file.
Settings load_settings();

// Replaces the working directory's settings file with the record, in the layout of
// format_settings, without ever leaving a half-written file. On failure prints
// "Failed to save settings: {reason}" to standard output and keeps the old file.
void save_settings(const Settings& data);

// The exact text save_settings writes: 2-space indent, "key": value, [] and {} when empty,
// \u escapes (lowercase hex) for control characters and everything outside ASCII, reals in
// their shortest round-trip form, no line break at the end.
std::string format_settings(const Settings& data);

// The four values the main window works with, taken from a record. A key that is missing or
// holds a value of the wrong type leaves the given fallback.
struct RecordingConfig {
  std::vector<std::string> camera_labels;
  std::string save_path = "recordings";
  int chunk_minutes = RECORD_CHUNK_MINUTES;
  int max_minutes = RECORD_MAX_MINUTES;
};
RecordingConfig config_from_settings(const Settings& data, RecordingConfig fallback = {});

// Writes the four values into the record under their keys; keys already there keep their place.
void store_config(Settings& data, const RecordingConfig& config);

// What the settings dialog's fields mean.
// parse_whole_number(" -3 ") => -3; "7.5", "abc", "" => nothing. An optional sign, decimal
// digits, white space around; numbers beyond int saturate to its limits.
std::optional<int> parse_whole_number(const std::string& text);
// split_labels("Front,,Back,") => {"Front", "Back"}: pieces trimmed, empty ones dropped.
std::vector<std::string> split_labels(const std::string& text);
// The dialog's texts as values: empty folder => "recordings"; chunk at least 1 (5 when not a
// whole number); limit at most 60 (60 when not a whole number).
RecordingConfig config_from_texts(const std::string& labels, const std::string& path,
                                  const std::string& chunk, const std::string& max);

}  // namespace orvanta

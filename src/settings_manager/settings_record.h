// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The settings record and the four values the main window works with.

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/recording_defaults.h"

namespace orvanta {

// Ordered key/value record of the settings file: the file's keys in their order, then the
// missing defaults. Keys the program does not know are kept and written back.
using Settings = nlohmann::ordered_json;

// Chunk length and session limit are kept in a range, whether they come from the file or the
// dialog: a chunk lasts at least a minute, and neither goes beyond ten years (of 365.25 days),
// longer than any session and far inside what the recorder's nanosecond clock can count. A
// session limit of 0 records nothing.
inline constexpr int MIN_CHUNK_MINUTES = 1;
inline constexpr int MAX_LENGTH_MINUTES = 5'259'600;

// chunk_minutes_in_range(0) => 1; (INT_MAX) => MAX_LENGTH_MINUTES
constexpr int chunk_minutes_in_range(int minutes) {
  return std::clamp(minutes, MIN_CHUNK_MINUTES, MAX_LENGTH_MINUTES);
}

// session_minutes_in_range(-5) => 0; (INT_MAX) => MAX_LENGTH_MINUTES
constexpr int session_minutes_in_range(int minutes) {
  return std::clamp(minutes, 0, MAX_LENGTH_MINUTES);
}

// The main window's recording configuration.
struct RecordingConfig {
  std::vector<std::string> camera_labels;
  std::string save_path = "recordings";
  int chunk_minutes = RECORD_CHUNK_MINUTES;
  int max_minutes = RECORD_MAX_MINUTES;
};

}  // namespace orvanta

#pragma once
// The settings record and the four values the main window works with.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "theme/theme.h"

namespace orvanta {

// Ordered key/value record of the settings file: the file's keys in their order, then the
// missing defaults. Keys the program does not know are kept and written back.
using Settings = nlohmann::ordered_json;

// The main window's recording configuration.
struct RecordingConfig {
  std::vector<std::string> camera_labels;
  std::string save_path = "recordings";
  int chunk_minutes = RECORD_CHUNK_MINUTES;
  int max_minutes = RECORD_MAX_MINUTES;
};

}  // namespace orvanta

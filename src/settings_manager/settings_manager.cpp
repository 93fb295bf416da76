// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings_manager/settings_manager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <system_error>

#include "settings_manager/atomic_file.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define ORVANTA_POSIX_FILES 1
#endif

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Writing is recursive, so a record nested deeper than this is refused at load time rather
// than risking the stack later; no settings file comes anywhere near it.
constexpr int MAX_NESTING = 512;

struct TooDeep {};

// ---------------------------------------------------------------------------------------------
// Reading

// What reading the settings file gave: its bytes, or why there are none.
struct FileRead {
  enum class Outcome { read, missing, not_regular, too_large, unreadable };
  Outcome outcome = Outcome::unreadable;
  std::string bytes;
  std::uintmax_t size = 0;  // known for too_large
};

#ifdef ORVANTA_POSIX_FILES
// Closes a file descriptor when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};
#endif

// Reads a regular file (links followed) of at most max_bytes. Anything else, a pipe or a
// device above all, is refused before a byte is read, so that loading can never block.
FileRead read_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
  FileRead result;
  using Outcome = FileRead::Outcome;
#ifdef ORVANTA_POSIX_FILES
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    result.outcome = errno == ENOENT ? Outcome::missing : Outcome::unreadable;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.outcome = Outcome::not_regular;
    return result;
  }
  // O_NONBLOCK: should a pipe take the file's place after the check above, opening it must
  // not wait for a writer; fstat then sees what was really opened.
  const OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0) return result;
  if (!S_ISREG(info.st_mode)) {
    result.outcome = Outcome::not_regular;
    return result;
  }
  result.size = static_cast<std::uintmax_t>(info.st_size);
  if (result.size > max_bytes) {
    result.outcome = Outcome::too_large;
    return result;
  }
  // One byte more than allowed tells a file that grew since fstat.
  result.bytes.resize(static_cast<std::size_t>(max_bytes) + 1);
  std::size_t filled = 0;
  while (filled < result.bytes.size()) {
    const ssize_t n = ::read(file.fd(), result.bytes.data() + filled, result.bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.bytes.clear();
      return result;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  result.bytes.resize(filled);
#else
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    result.outcome = Outcome::missing;
    return result;
  }
  if (ec) return result;
  if (!fs::is_regular_file(status)) {
    result.outcome = Outcome::not_regular;
    return result;
  }
  result.size = fs::file_size(path, ec);
  if (ec) return result;
  if (result.size > max_bytes) {
    result.outcome = Outcome::too_large;
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return result;
  result.bytes.resize(static_cast<std::size_t>(max_bytes) + 1);
  in.read(result.bytes.data(), static_cast<std::streamsize>(result.bytes.size()));
  if (in.bad()) {
    result.bytes.clear();
    return result;
  }
  result.bytes.resize(static_cast<std::size_t>(in.gcount()));
#endif
  if (result.bytes.size() > max_bytes) {
    result.bytes.clear();
    result.size = max_bytes + 1;
    result.outcome = Outcome::too_large;
    return result;
  }
  result.outcome = Outcome::read;
  return result;
}

// The object in `bytes`, or nothing when they are not a JSON object (or nest absurdly deep).
std::optional<Settings> parse_object(const std::string& bytes) {
  // The parser takes a NUL byte for the end of the input, so a file with a zero-filled tail
  // (as a crash can leave) would pass; a raw NUL is never valid JSON.
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  try {
    const auto limit_depth = [](int depth, Settings::parse_event_t event, Settings&) {
      const bool opens = event == Settings::parse_event_t::object_start ||
                         event == Settings::parse_event_t::array_start;
      if (opens && depth >= MAX_NESTING) throw TooDeep{};
      return true;
    };
    Settings parsed = Settings::parse(bytes, limit_depth);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const Settings::exception&) {
    return std::nullopt;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// Values

// A whole number (of minutes, megabytes, days) from a JSON number: reals are cut toward zero, and
// anything beyond int is held at its limits.
std::optional<int> minutes_from(const Settings& value) {
  constexpr int lo = std::numeric_limits<int>::min();
  constexpr int hi = std::numeric_limits<int>::max();
  switch (value.type()) {
    case Settings::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      return static_cast<int>(std::clamp<std::int64_t>(v, lo, hi));
    }
    case Settings::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      return v > static_cast<std::uint64_t>(hi) ? hi : static_cast<int>(v);
    }
    case Settings::value_t::number_float: {
      const double v = std::trunc(value.get<double>());
      if (std::isnan(v)) return std::nullopt;
      if (v <= lo) return lo;
      if (v >= hi) return hi;
      return static_cast<int>(v);
    }
    default: return std::nullopt;
  }
}

}  // namespace

const Settings& default_settings() {
  static const Settings defaults = {
      {"camera_labels", Settings::array()},
      {"save_path", "recordings"},
      {"record_chunk_minutes", RECORD_CHUNK_MINUTES},
      {"max_record_minutes", RECORD_MAX_MINUTES},
      {"window_geometry", nullptr},
  };
  return defaults;
}

Settings load_settings(const fs::path& path, const Settings& defaults) {
  try {
    const FileRead file = read_regular_file(path, MAX_SETTINGS_BYTES);
    if (file.outcome == FileRead::Outcome::too_large) {
      std::cout << "Settings not loaded: " << path.string() << " is larger than 1 MiB ("
                << file.size << " bytes); using the defaults" << std::endl;
    }
    if (file.outcome != FileRead::Outcome::read) return defaults;
    std::optional<Settings> record = parse_object(file.bytes);
    if (!record) return defaults;

    for (const auto& [key, value] : defaults.items()) {
      if (!record->contains(key)) (*record)[key] = value;
    }
    return std::move(*record);
  } catch (const std::exception&) {
    // Out of memory, say: a broken file never stops the program.
    return defaults;
  }
}

void save_settings(const Settings& data, const fs::path& file, bool owner_only) {
  const std::error_code ec = replace_file(file, format_settings(data), owner_only);
  if (ec) std::cout << "Failed to save settings: " << ec.message() << std::endl;
}

RecordingConfig config_from_settings(const Settings& data, RecordingConfig fallback) {
  RecordingConfig config = std::move(fallback);
  if (!data.is_object()) return config;

  if (const auto it = data.find("camera_labels"); it != data.end() && it->is_array()) {
    // Entry by entry: one stray value must not cost the other cameras their captions.
    config.camera_labels.clear();
    for (const Settings& entry : *it) {
      config.camera_labels.push_back(entry.is_string() ? entry.get<std::string>() : std::string());
    }
  }
  if (const auto it = data.find("save_path"); it != data.end() && it->is_string()) {
    config.save_path = it->get<std::string>();
  }
  if (const auto it = data.find("record_chunk_minutes"); it != data.end()) {
    if (const auto minutes = minutes_from(*it))
      config.chunk_minutes = chunk_minutes_in_range(*minutes);
  }
  if (const auto it = data.find("max_record_minutes"); it != data.end()) {
    if (const auto minutes = minutes_from(*it))
      config.max_minutes = session_minutes_in_range(*minutes);
  }
  return config;
}

void store_config(Settings& data, const RecordingConfig& config) {
  data["camera_labels"] = config.camera_labels;
  data["save_path"] = config.save_path;
  data["record_chunk_minutes"] = config.chunk_minutes;
  data["max_record_minutes"] = config.max_minutes;
}

std::vector<std::optional<CameraMode>> camera_modes_from_settings(const Settings& data) {
  std::vector<std::optional<CameraMode>> modes;
  if (!data.is_object()) return modes;
  const auto it = data.find("camera_modes");
  if (it == data.end() || !it->is_array()) return modes;
  for (const Settings& entry : *it) {
    modes.push_back(entry.is_string() ? parse_mode(entry.get<std::string>()) : std::nullopt);
  }
  return modes;
}

void store_camera_mode(Settings& data, std::size_t slot, const std::optional<CameraMode>& mode) {
  Settings& list = data["camera_modes"];
  if (!list.is_array()) list = Settings::array();
  while (list.size() <= slot) list.push_back(nullptr);
  list[slot] = mode ? Settings(mode_text(*mode)) : Settings(nullptr);
}

std::vector<std::string> camera_ids_from_settings(const Settings& data) {
  std::vector<std::string> ids;
  if (!data.is_object()) return ids;
  const auto it = data.find("camera_ids");
  if (it == data.end() || !it->is_array()) return ids;
  for (const Settings& entry : *it)
    ids.push_back(entry.is_string() ? entry.get<std::string>() : std::string());
  return ids;
}

void store_camera_ids(Settings& data, const std::vector<std::optional<std::string>>& ids) {
  // Cameras that cannot say where they are plugged in (DirectShow's) bind by order, as a file
  // without the key does: the key would say nothing.
  const bool any =
      std::any_of(ids.begin(), ids.end(), [](const auto& id) { return id && !id->empty(); });
  if (!any && !data.contains("camera_ids")) return;
  Settings& list = data["camera_ids"];
  if (!list.is_array()) list = Settings::array();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (!ids[k]) continue;
    while (list.size() <= k) list.push_back(nullptr);
    list[k] = ids[k]->empty() ? Settings(nullptr) : Settings(*ids[k]);
  }
}

ControlValues camera_controls_from_settings(const Settings& data, const std::string& id) {
  ControlValues values;
  if (!data.is_object() || id.empty()) return values;
  const auto all = data.find("camera_controls");
  if (all == data.end() || !all->is_object()) return values;
  const auto camera = all->find(id);
  if (camera == all->end() || !camera->is_object()) return values;
  for (const auto& [name, value] : camera->items()) {
    if (value.is_boolean()) {
      values[name] = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_integer() || value.is_number_unsigned()) {
      const auto wide = value.get<std::int64_t>();
      if (wide >= std::numeric_limits<std::int32_t>::min() &&
          wide <= std::numeric_limits<std::int32_t>::max())
        values[name] = static_cast<std::int32_t>(wide);
    }
  }
  return values;
}

void store_camera_control(Settings& data, const std::string& id, const std::string& name,
                          std::optional<std::int32_t> value) {
  if (id.empty()) return;
  Settings& all = data["camera_controls"];
  if (!all.is_object()) all = Settings::object();
  Settings& camera = all[id];
  if (!camera.is_object()) camera = Settings::object();
  if (value)
    camera[name] = *value;
  else
    camera.erase(name);
}

bool record_continuously_from_settings(const Settings& data) {
  if (!data.is_object()) return false;
  const auto it = data.find("record_continuously");
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

void store_record_continuously(Settings& data, bool on) { data["record_continuously"] = on; }

bool start_together_from_settings(const Settings& data) {
  if (!data.is_object()) return false;
  const auto it = data.find("start_together");
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

void store_start_together(Settings& data, bool on) { data["start_together"] = on; }

KeepSettings keep_settings_from(const Settings& data) {
  KeepSettings keep;
  if (!data.is_object()) return keep;
  if (const auto it = data.find("keep_free_mb"); it != data.end()) {
    if (const auto mb = minutes_from(*it)) keep.keep_free_mb = std::clamp(*mb, 0, MAX_KEEP_FREE_MB);
  }
  if (const auto it = data.find("keep_days"); it != data.end()) {
    if (const auto days = minutes_from(*it)) keep.keep_days = std::clamp(*days, 0, MAX_KEEP_DAYS);
  }
  return keep;
}

KeepRule keep_rule(const KeepSettings& keep) {
  return {static_cast<std::uint64_t>(keep.keep_free_mb) * 1'000'000, keep.keep_days};
}

void store_keep_changes(Settings& data, const KeepSettings& before, const KeepSettings& after) {
  if (after.keep_free_mb != before.keep_free_mb) data["keep_free_mb"] = after.keep_free_mb;
  if (after.keep_days != before.keep_days) data["keep_days"] = after.keep_days;
}

bool burn_timestamp_from_settings(const Settings& data) {
  if (!data.is_object()) return false;
  const auto it = data.find("burn_timestamp");
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

void store_burn_timestamp(Settings& data, bool on) { data["burn_timestamp"] = on; }

VideoCodec video_codec_from_settings(const Settings& data) {
  if (!data.is_object()) return VideoCodec::Mpeg4;
  const auto it = data.find("video_codec");
  if (it == data.end() || !it->is_string()) return VideoCodec::Mpeg4;
  return video_codec_from_name(it->get<std::string>()).value_or(VideoCodec::Mpeg4);
}

void store_video_codec(Settings& data, VideoCodec codec) {
  data["video_codec"] = video_codec_name(codec);
}

int grid_columns_from_settings(const Settings& data) {
  // The grid chooses, unless the View menu fixed the columns.
  constexpr int kDefault = 0;
  if (!data.is_object()) return kDefault;
  const auto it = data.find("grid_columns");
  if (it == data.end() || !it->is_number()) return kDefault;
  const double columns = it->get<double>();
  if (std::isnan(columns)) return kDefault;
  return static_cast<int>(std::clamp(columns, 1.0, 4.0));
}

void store_grid_columns(Settings& data, int columns) {
  if (columns <= 0)
    data["grid_columns"] = "auto";
  else
    data["grid_columns"] = std::min(columns, 4);
}

std::optional<WindowGeometry> window_geometry_from_settings(const Settings& data) {
  if (!data.is_object()) return std::nullopt;
  const auto it = data.find("window_geometry");
  if (it == data.end() || !it->is_object()) return std::nullopt;
  const auto whole = [&it](const char* key) -> std::optional<int> {
    const auto value = it->find(key);
    if (value == it->end() || !(value->is_number_integer() || value->is_number_unsigned()))
      return std::nullopt;
    const auto wide = value->get<std::int64_t>();
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > MAX_WINDOW_COORDINATE)
      return std::nullopt;
    if (wide < -MAX_WINDOW_COORDINATE || wide > MAX_WINDOW_COORDINATE) return std::nullopt;
    return static_cast<int>(wide);
  };
  const auto x = whole("x"), y = whole("y"), width = whole("width"), height = whole("height");
  if (!x || !y || !width || !height || *width < 1 || *height < 1) return std::nullopt;
  WindowGeometry geometry{*x, *y, *width, *height, false, {}};
  if (const auto max = it->find("maximized"); max != it->end() && max->is_boolean())
    geometry.maximized = max->get<bool>();
  if (const auto screen = it->find("screen"); screen != it->end() && screen->is_string())
    geometry.screen = screen->get<std::string>();
  return geometry;
}

void store_window_geometry(Settings& data, const std::optional<WindowGeometry>& geometry) {
  if (!geometry) {
    data["window_geometry"] = nullptr;
    return;
  }
  data["window_geometry"] = Settings{{"x", geometry->x},
                                     {"y", geometry->y},
                                     {"width", geometry->width},
                                     {"height", geometry->height},
                                     {"maximized", geometry->maximized},
                                     {"screen", geometry->screen}};
}

bool hershey_captions_from_settings(const Settings& data) {
  if (!data.is_object()) return false;
  const auto it = data.find("caption_font");
  return it != data.end() && it->is_string() && it->get<std::string>() == "hershey";
}

void store_hershey_captions(Settings& data, bool hershey) {
  data["caption_font"] = hershey ? "hershey" : "default";
}

std::vector<std::string> review_folders_from_settings(const Settings& data) {
  std::vector<std::string> folders;
  if (!data.is_object()) return folders;
  const auto it = data.find("review_folders");
  if (it == data.end() || !it->is_array()) return folders;
  for (const auto& entry : *it) {
    if (entry.is_string() && !entry.get<std::string>().empty())
      folders.push_back(entry.get<std::string>());
  }
  return folders;
}

void store_review_folders(Settings& data, const std::vector<std::string>& folders) {
  data["review_folders"] = folders;
}

void store_changes(Settings& data, const RecordingConfig& before, const RecordingConfig& after) {
  if (after.camera_labels != before.camera_labels) data["camera_labels"] = after.camera_labels;
  if (after.save_path != before.save_path) data["save_path"] = after.save_path;
  if (after.chunk_minutes != before.chunk_minutes)
    data["record_chunk_minutes"] = after.chunk_minutes;
  if (after.max_minutes != before.max_minutes) data["max_record_minutes"] = after.max_minutes;
}

}  // namespace orvanta

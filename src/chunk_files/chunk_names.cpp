// SPDX-License-Identifier: GPL-2.0-or-later
#include "chunk_files/chunk_names.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "platform/os.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// A missing name is free; so is one we cannot even inspect (the open that follows will
// fail and say so). Anything present, dangling links included, is taken.
bool name_taken(const fs::path& p) {
  // The error_code overload keeps a failed look from throwing, and the status it then gives counts
  // as absent in exists(). symlink_status looks at the link itself, where status would follow it
  // and miss a dangling one.
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Takes `min` to `max` decimal digits at `at`, moving past them; false when there are fewer.
bool digits(const std::string& text, std::size_t& at, std::size_t min, std::size_t max) {
  // `max` also ends the run: in "cam1234_" a take of 1 to 3 digits stops after "123", and the "_"
  // expected next meets "4" and fails. `at` moves even when false is returned, so a caller has to
  // give up on the text then.
  std::size_t n = 0;
  while (at + n < text.size() && n < max && text[at + n] >= '0' && text[at + n] <= '9') ++n;
  at += n;
  return n >= min;
}

// `at` may equal the text's size, where compare sees an empty rest, but must not pass it, or
// compare throws. A rest shorter than `word` is simply unequal.
bool literal(const std::string& text, std::size_t& at, const std::string& word) {
  if (text.compare(at, word.size(), word) != 0) return false;
  at += word.size();
  return true;
}

// Guards every call into the C library's time zone (local_time, local_mktime).
std::mutex& time_zone_mutex() {
  // A local static is built on the first call, under the language's own guard, so it is ready
  // however early or from whichever thread that call comes.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::time_t local_mktime(std::tm& local) {
  std::lock_guard<std::mutex> hold(time_zone_mutex());
  return std::mktime(&local);
}

std::tm local_time(TimePoint t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  std::lock_guard<std::mutex> hold(time_zone_mutex());
#ifdef _WIN32
  // The two platforms take the same arguments in opposite order.
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

// The parent of a bare "recordings" is the empty path, and joining a name to that gives the name
// alone, relative to the current folder.
std::string beside_recordings(const std::string& save_path, const std::string& name) {
  std::filesystem::path recordings = std::filesystem::path(save_path).lexically_normal();
  // "recordings/" names the same folder as "recordings".
  if (recordings.filename().empty()) recordings = recordings.parent_path();
  return (recordings.parent_path() / name).string();
}

std::string full_path(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const fs::path whole = fs::absolute(path, ec);
  if (ec) return path;
  // Normalising works on the text alone, so "a/../b" becomes "b" even where "a" is a link. The
  // loop below leaves a root such as "/" whole, as it has no relative part.
  std::string text = whole.lexically_normal().string();
  // "recordings/" names the folder, not something in it.
  while (text.size() > 1 && fs::path(text).has_relative_path() && !fs::path(text).has_filename())
    text.pop_back();
  return text;
}

std::string chunk_file_name(const std::string& save_dir, int cam_index, const std::tm& local) {
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y%m%d_%H%M%S", &local);
  // The number is not padded, and is_chunk_file_name takes one to three digits, so a name reads
  // back only for cameras 0 to 999.
  const std::string name = "cam" + std::to_string(cam_index) + "_" + ts + ".mp4";
  return (fs::path(save_dir) / name).string();
}

// Nothing is created here: the name is free only as of the look, not reserved.
std::string free_file_name(const std::string& path) {
  const fs::path plain(path);
  if (!name_taken(plain)) return path;
  const fs::path folder = plain.parent_path();
  // The counter goes between stem and extension, so the result still ends in ".mp4" and
  // is_chunk_file_name knows it.
  const std::string stem = plain.stem().string();
  const std::string ext = plain.extension().string();
  for (int n = 1;; ++n) {
    const fs::path candidate = folder / (stem + "_" + std::to_string(n) + ext);
    if (!name_taken(candidate)) return candidate.string();
  }
}

// cam{1-3 digits}_{8 digits}_{6 digits}[_{1-6 digits}].mp4, written out by hand: GCC 12's
// <regex> trips its own -Wmaybe-uninitialized in sanitizer builds.
bool is_chunk_file_name(const std::string& name) {
  std::size_t at = 0;
  if (!literal(name, at, "cam") || !digits(name, at, 1, 3) || !literal(name, at, "_") ||
      !digits(name, at, 8, 8) || !literal(name, at, "_") || !digits(name, at, 6, 6))
    return false;
  if (at < name.size() && name[at] == '_') {
    ++at;
    if (!digits(name, at, 1, 6)) return false;
  }
  // Reaching the very end matters: without it "cam0_20261215_101500.mp4.part" would pass for a
  // chunk.
  return literal(name, at, ".mp4") && at == name.size();
}

std::string chunk_of_part_name(const std::string& name) {
  const std::string suffix = ".part";
  // The size test comes first: it leaves at least one character between the dot and the suffix,
  // and keeps the subtraction in the compare from wrapping below zero.
  if (name.size() <= 1 + suffix.size() || name[0] != '.' ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return "";
  std::string chunk = name.substr(1, name.size() - 1 - suffix.size());
  return is_chunk_file_name(chunk) ? chunk : "";
}

namespace {
constexpr const char* kChunkSuffix = ".mp4";
constexpr const char* kActivitySuffix = ".activity";
constexpr const char* kTimingSuffix = ".timing";
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string side_file_name(const std::string& chunk_path, const char* suffix) {
  // The 4 is the length of kChunkSuffix, and the two must change together. A path without that
  // suffix keeps its whole name and gets the new suffix added.
  const std::string base = ends_with(chunk_path, kChunkSuffix)
                               ? chunk_path.substr(0, chunk_path.size() - 4)
                               : chunk_path;
  return base + suffix;
}

// Undoes side_file_name, but for a bare file name only: with a folder in front the text does not
// start with "cam", and the answer is "".
std::string chunk_of_side(const std::string& name, const char* suffix) {
  if (!ends_with(name, suffix)) return "";
  std::string chunk = name.substr(0, name.size() - std::string(suffix).size()) + kChunkSuffix;
  return is_chunk_file_name(chunk) ? chunk : "";
}
}  // namespace

std::string activity_file_name(const std::string& chunk_path) {
  return side_file_name(chunk_path, kActivitySuffix);
}

std::string chunk_of_activity_name(const std::string& name) {
  return chunk_of_side(name, kActivitySuffix);
}

std::string timing_file_name(const std::string& chunk_path) {
  return side_file_name(chunk_path, kTimingSuffix);
}

std::string chunk_of_timing_name(const std::string& name) {
  return chunk_of_side(name, kTimingSuffix);
}

std::string chunk_of_side_name(const std::string& name) {
  std::string chunk = chunk_of_activity_name(name);
  return chunk.empty() ? chunk_of_timing_name(name) : chunk;
}

std::optional<ChunkName> parse_chunk_name(const std::string& file_name) {
  if (!is_chunk_file_name(file_name)) return std::nullopt;
  // The form is checked: "cam", 1-3 digits, "_", 8 digits, "_", 6 digits.
  std::size_t at = 3;
  // Takes the next `width` digits and moves `at` past them, so the calls below must stay in the
  // order of the name. It does not check for digits; is_chunk_file_name has.
  const auto number = [&](std::size_t width) {
    int value = 0;
    for (const std::size_t end = at + width; at < end; ++at)
      value = value * 10 + (file_name[at] - '0');
    return value;
  };
  ChunkName name;
  // The first "_" ends the camera number: in "cam12_..." it stands at 5, and 5 - 3 gives a width
  // of 2.
  name.cam = number(file_name.find('_') - at);
  ++at;
  std::tm local{};
  local.tm_year = number(4) - 1900;
  local.tm_mon = number(2) - 1;
  local.tm_mday = number(2);
  ++at;
  local.tm_hour = number(2);
  // Minute and second stay out of `local`, which has to hold the start of the hour for the lookup
  // below.
  const int minute = number(2);
  const int second = number(2);
  local.tm_isdst = -1;  // whatever the date had
  // Worked out before local_mktime runs, since that may rewrite `local`, for example for an hour
  // the clocks jump over.
  name.wall_ms =
      (static_cast<std::int64_t>(os::from_utc_calendar(local)) + minute * 60 + second) * 1000;
  // Asking the time zone is the slow part and a folder holds many files of each hour: the
  // hour's start is asked once a thread, and minutes and seconds added to it.
  thread_local std::unordered_map<std::int64_t, std::time_t> hours;
  // Months fit in 16 and days and hours in 32, so real hours do not share a key: 2026-12-15 10h is
  // ((126 * 16 + 11) * 32 + 15) * 32 + 10 = 2076138.
  const std::int64_t key =
      ((static_cast<std::int64_t>(local.tm_year) * 16 + local.tm_mon) * 32 + local.tm_mday) * 32 +
      local.tm_hour;
  auto known = hours.find(key);
  if (known == hours.end()) {
    // Bounds the memory each thread keeps. Clearing ends the iterator from find, which the emplace
    // below replaces.
    if (hours.size() > 100'000) hours.clear();
    known = hours.emplace(key, local_mktime(local)).first;
  }
  const std::time_t hour = known->second;
  // mktime's sign of failure. It is kept in the map like any other answer, so names of that hour
  // are refused without asking again.
  if (hour == static_cast<std::time_t>(-1)) return std::nullopt;
  name.start_ms = (static_cast<std::int64_t>(hour) + minute * 60 + second) * 1000;
  return name;
}

std::string format_start_time(std::int64_t ms_since_epoch) {
  const std::tm utc = os::utc_calendar(static_cast<std::time_t>(ms_since_epoch / 1000));
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Adds 5 characters to strftime's 19, the 24 that parse_start_time insists on.
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms_since_epoch % 1000));
  return text;
}

std::optional<std::int64_t> parse_start_time(const std::string& text) {
  std::tm utc{};
  int ms = 0;
  int used = 0;
  // %n does not count towards the 7, so `used` is what shows that the closing "Z" matched: it
  // stays 0 otherwise. The length of 24 refuses texts with shortened fields, such as
  // "2026-1-5T9:0:0.1Z".
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &ms, &used) != 7 ||
      used != static_cast<int>(text.size()) || text.size() != 24)
    return std::nullopt;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  const std::time_t seconds = os::from_utc_calendar(utc);
  // Refuses the first second of 1970 and everything before it, which takes in a -1 as well.
  if (seconds <= 0) return std::nullopt;
  return static_cast<std::int64_t>(seconds) * 1000 + ms;
}

std::string fallback_caption(int cam) { return "Cam " + std::to_string(cam); }

}  // namespace orvanta

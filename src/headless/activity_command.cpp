// SPDX-License-Identifier: GPL-2.0-or-later
#include "headless/activity_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>

#include "chunk_files/chunk_names.h"
#include "chunk_files/local_moment.h"
#include "settings_manager/app_settings.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// A recording as its name gives it: the wall time of the place it was recorded, counted as
// if it were UTC, and its path.

// A recording by when its scores begin, in UTC.
struct ScoredRecording {
  std::int64_t first_ms = 0;
  const std::string* path = nullptr;
};

// The names' time is guessed to stand this far from where the range lies: more than the
// clocks ever change by (an hour, two in a few places long ago), and a few chunks over.
constexpr std::int64_t kNameMarginMs = 3 * 3'600'000;

// How far ahead of UTC the wall time in the names of `files` (sorted) is, learned from the
// recording nearest to `near_ms` whose scores say when they begin; nothing when none has
// scores. The names are those of the place the camera recorded, which need not be the time
// zone of whoever asks now.
std::optional<std::int64_t> names_offset(const std::vector<NamedRecording>& files,
                                         std::int64_t near_ms) {
  // The likeliest: recorded in the time zone it is asked in.
  const std::size_t guess = static_cast<std::size_t>(
      std::lower_bound(files.begin(), files.end(),
                       NamedRecording{near_ms + utc_offset_ms(near_ms), ""}) -
      files.begin());
  const auto offset = [&](std::size_t i) -> std::optional<std::int64_t> {
    if (i >= files.size()) return std::nullopt;
    const auto first = first_activity_time(files[i].path);
    if (!first) return std::nullopt;
    return files[i].wall_ms - *first;
  };
  for (std::size_t d = 0; d <= files.size(); ++d) {
    if (d <= guess)
      if (const auto o = offset(guess - d)) return o;
    if (d > 0)
      if (const auto o = offset(guess + d)) return o;
  }
  return std::nullopt;
}

// The recordings of one camera (sorted) that can hold scores in [from_ms, to_ms). A
// recording's scores begin at its first line's time and end before the next recording's
// begin: only the recordings whose names lie near the range are looked into, and of those
// only the head, and the one before them in case it reaches into the range.
std::vector<const std::string*> recordings_in(const std::vector<NamedRecording>& files,
                                              std::int64_t from_ms, std::int64_t to_ms) {
  constexpr std::int64_t kNoBound = std::numeric_limits<std::int64_t>::max() / 2;
  const bool from_given = from_ms > -kNoBound, to_given = to_ms < kNoBound;
  std::vector<const std::string*> picked;
  if (!from_given && !to_given) {
    for (const NamedRecording& file : files) picked.push_back(&file.path);
    return picked;
  }
  const std::optional<std::int64_t> offset = names_offset(files, from_given ? from_ms : to_ms);
  if (!offset) return picked;
  const auto at = [&](std::int64_t ms) {
    return static_cast<std::size_t>(
        std::lower_bound(files.begin(), files.end(), NamedRecording{ms + *offset, ""}) -
        files.begin());
  };
  std::size_t lo = from_given ? at(from_ms - kNameMarginMs) : 0;
  if (lo > 0) --lo;
  const std::size_t hi = to_given ? std::max(lo, at(to_ms + kNameMarginMs)) : files.size();
  std::vector<ScoredRecording> scored;
  for (std::size_t i = lo; i < hi; ++i) {
    if (const auto first = first_activity_time(files[i].path))
      scored.push_back({*first, &files[i].path});
  }
  std::stable_sort(
      scored.begin(), scored.end(),
      [](const ScoredRecording& a, const ScoredRecording& b) { return a.first_ms < b.first_ms; });
  for (std::size_t i = 0; i < scored.size(); ++i) {
    if (scored[i].first_ms >= to_ms) break;
    // The quarter second a chunk ends in may also be the next one's first.
    if (i + 1 < scored.size() && scored[i + 1].first_ms + ACTIVITY_SAMPLE_MS <= from_ms) continue;
    picked.push_back(scored[i].path);
  }
  return picked;
}

}  // namespace

std::map<int, std::vector<NamedRecording>> chunk_files_by_camera(const std::string& folder,
                                                                 int* found) {
  std::map<int, std::vector<NamedRecording>> by_camera;
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::optional<ChunkName> name = parse_chunk_name(it->path().filename().string());
    if (!name) continue;
    ++count;
    by_camera[name->cam].push_back({name->wall_ms, it->path().string()});
  }
  if (found) *found = count;
  return by_camera;
}

std::vector<ActivityInterval> folder_activity(const std::string& folder, std::int64_t from_ms,
                                              std::int64_t to_ms, int* recordings) {
  std::map<int, std::vector<NamedRecording>> by_camera = chunk_files_by_camera(folder, recordings);

  std::vector<ActivityInterval> intervals;
  for (auto& [cam, files] : by_camera) {
    std::sort(files.begin(), files.end());
    std::vector<ActivitySample> samples;
    for (const std::string* path : recordings_in(files, from_ms, to_ms)) {
      for (const ActivitySample& s : read_activity(*path))
        if (s.t_ms >= from_ms && s.t_ms < to_ms) samples.push_back(s);
    }
    std::stable_sort(
        samples.begin(), samples.end(),
        [](const ActivitySample& a, const ActivitySample& b) { return a.t_ms < b.t_ms; });
    for (const ActivityInterval& interval : activity_intervals(cam, samples))
      intervals.push_back(interval);
  }
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const ActivityInterval& a, const ActivityInterval& b) {
                     return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.cam < b.cam;
                   });
  return intervals;
}

std::string activity_interval_line(const ActivityInterval& interval) {
  char peak[16];
  std::snprintf(peak, sizeof peak, "%.3f", static_cast<double>(interval.peak));
  return "cam" + std::to_string(interval.cam) + "\t" + format_moment(interval.start_ms) + "\t" +
         format_moment(interval.end_ms) + "\t" + peak + "\n";
}

bool read_range(const std::string& me, const std::vector<std::string>& range, std::int64_t& from_ms,
                std::int64_t& to_ms, std::ostream& err) {
  if (range.size() > 2) {
    err << me << "too many arguments: give FROM and TO at most\n";
    return false;
  }
  std::int64_t bounds[2] = {std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max()};
  for (std::size_t i = 0; i < range.size(); ++i) {
    const MomentReading moment = read_moment(range[i]);
    if (moment.kind == MomentReading::Kind::None) {
      err << me << "not a time: \"" << range[i]
          << "\" (write it as 2026-12-15T10:00:10.250, or shorter: 2026-12-15T10:00)\n";
      return false;
    }
    if (moment.kind != MomentReading::Kind::One) {
      err << me << moment_trouble(range[i], moment) << "\n";
      return false;
    }
    bounds[i] = moment.ms;
  }
  if (range.size() == 2 && bounds[1] <= bounds[0]) {
    err << me << "empty range: " << range[1] << " is not after " << range[0] << "\n";
    return false;
  }
  from_ms = bounds[0];
  to_ms = bounds[1];
  return true;
}

int print_activity(const std::string& folder, const std::vector<std::string>& range,
                   std::ostream& out, std::ostream& err) {
  std::int64_t bounds[2] = {0, 0};
  if (!read_range("orvanta --activity: ", range, bounds[0], bounds[1], err)) return 2;
  int recordings = 0;
  const std::vector<ActivityInterval> intervals =
      folder_activity(folder, bounds[0], bounds[1], &recordings);
  if (recordings == 0) {
    err << "orvanta --activity: no recordings in " << fs::absolute(folder).string() << "\n";
    return 1;
  }
  for (const ActivityInterval& interval : intervals) out << activity_interval_line(interval);
  out.flush();
  return 0;
}

int run_activity_command(const std::vector<std::string>& range, std::ostream& out,
                         std::ostream& err, const SettingsPlace& place) {
  return print_activity(load_app_settings(place).save_path, range, out, err);
}

}  // namespace orvanta

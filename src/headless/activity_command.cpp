/*
 * Turns the words after the option into a time range, gathers the activity scores that fall in it
 * from one folder's recordings and prints the intervals they form. run_activity_command takes the
 * folder from the settings and hands over to print_activity, which checks the range before it
 * looks at the folder and turns the outcome into an exit status. folder_activity does the reading,
 * one camera at a time, and activity_interval_line shapes each result.
 */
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
#include "settings_manager/settings_manager.h"

namespace orvanta {

namespace fs = std::filesystem;

std::vector<ActivityInterval> folder_activity(const std::string& folder, std::int64_t from_ms,
                                              std::int64_t to_ms, int* recordings) {
  // Each camera's recordings by the start in their names.
  std::map<int, std::vector<std::pair<std::int64_t, std::string>>> by_camera;
  int found = 0;
  std::error_code ec;
  // With error codes instead of exceptions, a folder that cannot be opened gives no passes and a
  // count of 0, and an error part way ends the listing with what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::optional<ChunkName> name = parse_chunk_name(it->path().filename().string());
    if (!name) continue;
    ++found;
    by_camera[name->cam].emplace_back(name->start_ms, it->path().string());
  }
  if (recordings) *recordings = found;

  std::vector<ActivityInterval> intervals;
  for (auto& [cam, files] : by_camera) {
    // Both range tests below rely on this order: the break drops every later file too, and element
    // i + 1 is the next recording in time.
    std::sort(files.begin(), files.end());
    std::vector<ActivitySample> samples;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // A file's first frame lies in the second its name gives, and its last before the next
      // file's first: only the files that can hold scores in the range are read.
      if (files[i].first >= to_ms) break;
      // Names give the start to the second, so the next file may begin up to 999 ms after its name
      // says. With the next file named 10:01:00 and from_ms at 10:01:00.500, this one is still
      // read; with from_ms at 10:01:01.000 it is skipped. The last file has no successor to bound
      // it, so this test never skips it.
      if (i + 1 < files.size() && files[i + 1].first + 1000 <= from_ms) continue;
      for (const ActivitySample& s : read_activity(files[i].second))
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
  return "cam" + std::to_string(interval.cam) + "\t" + format_local_moment(interval.start_ms) +
         "\t" + format_local_moment(interval.end_ms) + "\t" + peak + "\n";
}

int print_activity(const std::string& folder, const std::vector<std::string>& range,
                   std::ostream& out, std::ostream& err) {
  const std::string me = "orvanta --activity: ";
  if (range.size() > 2) {
    err << me << "too many arguments: give FROM and TO at most\n";
    return 2;
  }
  std::int64_t bounds[2] = {std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max()};
  for (std::size_t i = 0; i < range.size(); ++i) {
    const std::optional<std::int64_t> moment = parse_local_moment(range[i]);
    if (!moment) {
      err << me << "not a time: \"" << range[i]
          << "\" (write it as 2026-12-15T10:00:10.250, or shorter: 2026-12-15T10:00)\n";
      return 2;
    }
    bounds[i] = *moment;
  }
  // TO is exclusive, so equal times are refused as well.
  if (range.size() == 2 && bounds[1] <= bounds[0]) {
    err << me << "empty range: " << range[1] << " is not after " << range[0] << "\n";
    return 2;
  }
  int recordings = 0;
  const std::vector<ActivityInterval> intervals =
      folder_activity(folder, bounds[0], bounds[1], &recordings);
  // The count ignores the range: recordings without activity in it print nothing and still return
  // 0.
  if (recordings == 0) {
    err << me << "no recordings in " << fs::absolute(folder).string() << "\n";
    return 1;
  }
  for (const ActivityInterval& interval : intervals) out << activity_interval_line(interval);
  out.flush();
  return 0;
}

int run_activity_command(const std::vector<std::string>& range, std::ostream& out,
                         std::ostream& err) {
  const RecordingConfig config = config_from_settings(load_settings());
  return print_activity(config.save_path, range, out, err);
}

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// `orvanta --activity [FROM [TO]]`: the stretches of activity in the recordings folder, one
// line each, for scripts and for a look without a display:
//   cam0<TAB>2026-12-15T10:00:10.250+01:00<TAB>2026-12-15T10:00:14.000+01:00<TAB>0.125
// (camera, start, end as local time with its offset, peak score), oldest first. Only the
// scores from FROM on and before TO count, so an interval that reaches over either end is
// cut there. The scores carry UTC times, the files' names the local time where they were
// recorded: the range is a range of UTC, whatever time zone names the files or asks.

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "activity/activity.h"
#include "settings_manager/app_settings.h"

namespace orvanta {

// A recorder's chunk file and the wall-clock time its name carries (local, as recorded).
struct NamedRecording {
  std::int64_t wall_ms = 0;
  std::string path;
  bool operator<(const NamedRecording& o) const {
    return wall_ms != o.wall_ms ? wall_ms < o.wall_ms : path < o.path;
  }
};

// The recorder's chunk files directly inside `folder` (regular files named as it names
// them), by camera, in no order; `*found`, when given, counts them.
std::map<int, std::vector<NamedRecording>> chunk_files_by_camera(const std::string& folder,
                                                                 int* found = nullptr);

// What the recordings directly inside `folder` hold between from_ms (included) and to_ms (not),
// each camera's files read as one run of scores, so activity that goes on from one chunk into
// the next is one interval; oldest first, then by camera. `recordings` is set to how many
// recordings the folder holds, whatever their time.
std::vector<ActivityInterval> folder_activity(
    const std::string& folder, std::int64_t from_ms = std::numeric_limits<std::int64_t>::min(),
    std::int64_t to_ms = std::numeric_limits<std::int64_t>::max(), int* recordings = nullptr);

// activity_interval_line({0, <10:00:10.250>, <10:00:14.000>, 0.125f}) =>
//   "cam0\t2026-12-15T10:00:10.250+01:00\t2026-12-15T10:00:14.000+01:00\t0.125\n"
std::string activity_interval_line(const ActivityInterval& interval);

// Reads `range` (none, FROM, or FROM and TO, as read_moment reads them) into `from_ms` and
// `to_ms` (unbounded where not given); false, with the reason on `err` after `me`, for a bad
// time, a local time the clocks pass twice or skip, an empty range or too many arguments.
bool read_range(const std::string& me, const std::vector<std::string>& range, std::int64_t& from_ms,
                std::int64_t& to_ms, std::ostream& err);

// Prints the intervals of `folder` in the range given by `range` (none, FROM, or FROM and TO,
// as read_moment reads them) on `out`; returns the exit status. A bad time, a local time
// the clocks pass twice or skip, a range that is empty or too many arguments: 2, with the
// reason on `err`; a folder without recordings: 1.
int print_activity(const std::string& folder, const std::vector<std::string>& range,
                   std::ostream& out, std::ostream& err);

// print_activity in the recordings folder of the settings at `place`.
int run_activity_command(const std::vector<std::string>& range, std::ostream& out,
                         std::ostream& err, const SettingsPlace& place = {});

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// `orvanta --timing [FROM [TO]] [--json]`: how well each camera kept time in the recordings
// folder, from the timing files beside its chunks (timing_file.h), for whoever lines several
// cameras up afterwards. Per camera:
//   expected  the frame slots its recordings span (in the range)
//   recorded  the slots that show a new frame
//   repeated  the slots that show the frame of the slot before (expected = recorded + repeated)
//   dropped   the frames the camera itself dropped (gaps in its sequence numbers)
//   mean_interval_ms, worst_interval_ms  between the timestamps of its new frames, in a file
//   offset_start_ms, offset_end_ms  the timestamp of the frame it shows in a slot less that
//     of the frame camera 0 shows in the same slot (the same moment: slots lie on one grid of
//     the monotonic clock for every camera), at the first and at the last slot both have:
//     how far apart the cameras' frames are, and how that drifts; camera 0's are 0 (or, when
//     camera 0 recorded nothing there, the lowest camera's).
// Only frames taken from FROM on and before TO count. Recordings made before timing was kept
// have none and count for nothing.

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>
#include <vector>

#include "chunk_files/timing_file.h"
#include "settings_manager/app_settings.h"

namespace orvanta {

struct CameraTimingReport {
  int camera = 0;
  std::string caption;
  std::uint64_t expected = 0;
  std::uint64_t recorded = 0;
  std::uint64_t dropped = 0;
  std::uint64_t repeated = 0;
  double mean_interval_ms = 0;
  double worst_interval_ms = 0;
  double offset_start_ms = 0;
  double offset_end_ms = 0;
};

// One camera's timing tables, oldest first.
struct CameraTables {
  int camera = 0;
  std::string caption;
  std::vector<TimingTable> tables;
  std::vector<std::string> paths;  // the recording of each table, when read from a folder
};

// The report of cameras whose tables are given, counting frames taken in [from_ms, to_ms)
// (wall clock, ms since 1970); cameras without a frame in the range are left out.
std::vector<CameraTimingReport> timing_report(
    const std::vector<CameraTables>& cameras,
    std::int64_t from_ms = std::numeric_limits<std::int64_t>::min(),
    std::int64_t to_ms = std::numeric_limits<std::int64_t>::max());

// The tables of the recordings directly inside `folder` that may hold frames of the range,
// by camera; `recordings` is set to how many recordings the folder holds. Blocks on the disk.
std::vector<CameraTables> folder_timing(
    const std::string& folder, std::int64_t from_ms = std::numeric_limits<std::int64_t>::min(),
    std::int64_t to_ms = std::numeric_limits<std::int64_t>::max(), int* recordings = nullptr);

// A header line, then a line a camera, the columns separated by tabs.
std::string timing_report_text(const std::vector<CameraTimingReport>& report);
// {"cameras": [{"camera": 0, "caption": "Door", "expected": 1200, ...}, ...]}
std::string timing_report_json(const std::vector<CameraTimingReport>& report);

// Prints the report of `folder` for `range` (none, FROM, or FROM and TO, as --activity takes
// them) on `out`; returns the exit status: 2 for a bad range (the reason on `err`), 1 for a
// folder without recordings.
int print_timing(const std::string& folder, const std::vector<std::string>& range, bool json,
                 std::ostream& out, std::ostream& err);

// print_timing in the recordings folder of the settings at `place`.
int run_timing_command(const std::vector<std::string>& range, bool json, std::ostream& out,
                       std::ostream& err, const SettingsPlace& place = {});

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#include "headless/timing_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>

#include <nlohmann/json.hpp>

#include "chunk_files/chunk_names.h"
#include "headless/activity_command.h"
#include "review/recording_files.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// When the frame a slot shows was taken.
struct Taken {
  // Used only to tell whether two cameras' frames belong to the same moment.
  std::int64_t wall_us = 0;
  // The offsets are differences of this one, so setting the wall clock between two frames does not
  // bend them.
  std::int64_t mono_us = 0;
};

// Frames of two cameras this far apart on the wall clock are not the same moment's (the
// monotonic clock, whose grid numbers the slots, began again with a restart of the machine).
constexpr std::int64_t kSameMomentUs = 1'000'000;

// Divides as double, so the part below a millisecond stays: 33367 us becomes 33.367 ms.
double ms_of(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", x);
  return text;
}

}  // namespace

// Works in two passes: the first counts each camera's slots and keeps what it showed in every grid
// slot, the second compares those slots with the reference camera's. The counts of a camera run
// over all its tables together.
std::vector<CameraTimingReport> timing_report(const std::vector<CameraTables>& cameras,
                                              std::int64_t from_ms, std::int64_t to_ms) {
  // Half open, in whole milliseconds: with to_ms 5000 a frame at 4,999,999 us still counts and one
  // at 5,000,000 us does not.
  const auto in_range = [&](const TimingSlot& slot) {
    const std::int64_t ms = slot.wall_us / 1000;
    return ms >= from_ms && ms < to_ms;
  };
  std::vector<CameraTimingReport> report;
  // Runs parallel to report: taken[i] holds the slots of report[i], so both grow together and
  // neither may be reordered before the offsets are worked out.
  std::vector<std::map<std::int64_t, Taken>> taken;
  for (const CameraTables& camera : cameras) {
    CameraTimingReport row;
    row.camera = camera.camera;
    row.caption = camera.caption;
    std::map<std::int64_t, Taken> frames;  // by the slot of the clock's grid
    double interval_sum = 0;
    std::uint64_t intervals = 0;
    for (const TimingTable& table : camera.tables) {
      std::optional<std::uint64_t> drops_before;  // the count at the slot before the range
      std::uint64_t drops_last = 0;
      // Begins anew with each table, so the pause between two files never counts as an interval.
      std::optional<std::int64_t> previous_mono;  // of the file's last new frame
      bool seen = false;
      for (const TimingSlot& slot : table.lines) {
        if (!in_range(slot)) {
          // The drop count runs on through a file, so the last value before the range is what has
          // to be taken off; slots after the range leave it alone.
          if (!seen) drops_before = slot.dropped;
          continue;
        }
        seen = true;
        drops_last = slot.dropped;
        ++row.expected;
        // Repeated slots are kept too, with the times in their line, so that a camera repeating a
        // frame can still be compared in that slot.
        frames[table.grid_slot(slot.slot)] = {slot.wall_us, slot.monotonic_us};
        if (slot.repeat) {
          ++row.repeated;
          continue;
        }
        ++row.recorded;
        // Measured from new frame to new frame, across repeats: new frames at 0, 33 and 100 ms
        // with a repeat between the last two give 33 and 67, so a mean of 50 and a worst of 67.
        if (previous_mono) {
          const double interval = ms_of(slot.monotonic_us - *previous_mono);
          interval_sum += interval;
          ++intervals;
          row.worst_interval_ms = std::max(row.worst_interval_ms, interval);
        }
        previous_mono = slot.monotonic_us;
      }
      // A count of 3 before the range and 8 at its last slot leaves 5 dropped within it. With no
      // slot before the range the whole count stands. The min keeps the unsigned subtraction from
      // wrapping round when the later count is the smaller.
      if (seen) drops_last -= std::min(drops_last, drops_before.value_or(0));
      if (seen) row.dropped += drops_last;
    }
    // Skips both push_backs, which keeps report and taken in step.
    if (row.expected == 0) continue;
    // Weighted by interval, not by file; a camera with no two new frames in one file has no
    // interval and gets 0.
    row.mean_interval_ms = intervals ? interval_sum / static_cast<double>(intervals) : 0;
    report.push_back(row);
    taken.push_back(std::move(frames));
  }
  // The search for the reference below reads report[0], so there has to be one.
  if (report.empty()) return report;
  // Camera 0, or the lowest camera there is, keeps time for the others.
  std::size_t reference = 0;
  for (std::size_t i = 0; i < report.size(); ++i)
    if (report[i].camera < report[reference].camera) reference = i;
  for (std::size_t i = 0; i < report.size(); ++i) {
    // The reference keeps the offsets of 0 its row began with.
    if (i == reference) continue;
    // Slot by slot: the same moment of the recording in both.
    bool first = true;
    // The map goes through the grid slots in ascending order, so the first match sets the start
    // offset and each later one overwrites the end offset; a single match leaves both equal.
    for (const auto& [slot, frame] : taken[i]) {
      const auto other = taken[reference].find(slot);
      if (other == taken[reference].end()) continue;
      // After a restart the same grid slot number can come up again for quite another time; such a
      // pair must not give an offset.
      if (std::llabs(other->second.wall_us - frame.wall_us) > kSameMomentUs) continue;
      // Positive when this camera's frame was taken later than the reference's: 5,012,000 us
      // against 5,000,000 us is 12 ms.
      const double offset = ms_of(frame.mono_us - other->second.mono_us);
      if (first) report[i].offset_start_ms = offset;
      report[i].offset_end_ms = offset;
      first = false;
    }
  }
  // Comes last, since it breaks the pairing of report with taken by index.
  std::sort(
      report.begin(), report.end(),
      [](const CameraTimingReport& a, const CameraTimingReport& b) { return a.camera < b.camera; });
  return report;
}

std::vector<CameraTables> folder_timing(const std::string& folder, std::int64_t from_ms,
                                        std::int64_t to_ms, int* recordings) {
  // The names carry the local time where they were recorded: a day either side of the range
  // holds every file that can reach into it, wherever that was.
  constexpr std::int64_t kNameMarginMs = 24 * 3'600'000;
  // Bounds this far out count as open. The default bounds are the ends of the integer's range, and
  // moving those by the margin would overflow.
  constexpr std::int64_t kNoBound = std::numeric_limits<std::int64_t>::max() / 2;
  std::vector<CameraTables> cameras;
  for (auto& [cam, files] : chunk_files_by_camera(folder, recordings)) {
    // Orders by the time in the name, then by path, which puts the tables oldest first as
    // CameraTables promises.
    std::sort(files.begin(), files.end());
    CameraTables camera;
    camera.camera = cam;
    for (const auto& [wall_ms, path] : files) {
      // The lower side is an hour wider than the upper: for a range from noon on the 10th, files
      // named before 11:00 on the 9th are passed over. The test on the name comes first to spare
      // reading their timing.
      if (from_ms > -kNoBound && wall_ms < from_ms - kNameMarginMs - 3'600'000) continue;
      if (to_ms < kNoBound && wall_ms >= to_ms + kNameMarginMs) continue;
      TimingTable table = read_timing(path);
      if (!table.valid) continue;
      // Asks one recording after another until one has a caption, then probes no more.
      if (camera.caption.empty()) camera.caption = probe_recording(path).caption;
      // Tables and paths grow together, so paths[i] is the recording of tables[i]; folder_flashes
      // relies on that to pair video frames with slots.
      camera.tables.push_back(std::move(table));
      camera.paths.push_back(path);
    }
    if (!camera.tables.empty()) cameras.push_back(std::move(camera));
  }
  return cameras;
}

std::string timing_report_text(const std::vector<CameraTimingReport>& report) {
  std::string text =
      "camera\tcaption\texpected\trecorded\tdropped\trepeated\tmean_interval_ms\t"
      "worst_interval_ms\toffset_start_ms\toffset_end_ms\n";
  for (const CameraTimingReport& row : report) {
    // The order of the values has to follow the header line above.
    text += "cam" + std::to_string(row.camera) + "\t" + row.caption + "\t" +
            std::to_string(row.expected) + "\t" + std::to_string(row.recorded) + "\t" +
            std::to_string(row.dropped) + "\t" + std::to_string(row.repeated) + "\t" +
            number(row.mean_interval_ms) + "\t" + number(row.worst_interval_ms) + "\t" +
            number(row.offset_start_ms) + "\t" + number(row.offset_end_ms) + "\n";
  }
  return text;
}

std::string timing_report_json(const std::vector<CameraTimingReport>& report) {
  std::string text = "{\"cameras\": [";
  for (std::size_t i = 0; i < report.size(); ++i) {
    const CameraTimingReport& row = report[i];
    if (i > 0) text += ", ";
    // Only the caption can hold quotes or backslashes, so it alone goes through the JSON library
    // for escaping; the rest are numbers written as they are.
    text += "{\"camera\": " + std::to_string(row.camera) +
            ", \"caption\": " + nlohmann::json(row.caption).dump() +
            ", \"expected\": " + std::to_string(row.expected) +
            ", \"recorded\": " + std::to_string(row.recorded) +
            ", \"dropped\": " + std::to_string(row.dropped) +
            ", \"repeated\": " + std::to_string(row.repeated) +
            ", \"mean_interval_ms\": " + number(row.mean_interval_ms) +
            ", \"worst_interval_ms\": " + number(row.worst_interval_ms) +
            ", \"offset_start_ms\": " + number(row.offset_start_ms) +
            ", \"offset_end_ms\": " + number(row.offset_end_ms) + "}";
  }
  return text + "]}\n";
}

int print_timing(const std::string& folder, const std::vector<std::string>& range, bool json,
                 std::ostream& out, std::ostream& err) {
  const std::string me = "orvanta --timing: ";
  std::int64_t from_ms = 0, to_ms = 0;
  if (!read_range(me, range, from_ms, to_ms, err)) return 2;
  int recordings = 0;
  const std::vector<CameraTables> cameras = folder_timing(folder, from_ms, to_ms, &recordings);
  // Tests the recordings, not the tables: a folder whose recordings have no timing still prints a
  // report with no rows and returns 0.
  if (recordings == 0) {
    err << me << "no recordings in " << fs::absolute(folder).string() << "\n";
    return 1;
  }
  const std::vector<CameraTimingReport> report = timing_report(cameras, from_ms, to_ms);
  out << (json ? timing_report_json(report) : timing_report_text(report));
  out.flush();
  return 0;
}

int run_timing_command(const std::vector<std::string>& range, bool json, std::ostream& out,
                       std::ostream& err, const SettingsPlace& place) {
  return print_timing(load_app_settings(place).save_path, range, json, out, err);
}

}  // namespace orvanta

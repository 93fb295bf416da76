// SPDX-License-Identifier: GPL-2.0-or-later
#include "export/export_plan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <tuple>

#include "chunk_files/chunk_names.h"
#include "chunk_files/local_moment.h"

namespace orvanta {

namespace {

std::tm local_of(std::int64_t ms) { return local_time(TimePoint(std::chrono::milliseconds(ms))); }

// The longest format used here, a date with its time, takes 19 characters and the terminator. A
// longer one must still fit `text`: strftime leaves the buffer's contents unspecified when it does
// not.
std::string local_text(std::int64_t ms, const char* format) {
  const std::tm local = local_of(ms);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Drops the fraction, then rounds down to an even number, never below 2: 541.7 gives 540, and 0
// gives 2.
int even(double x) { return std::max(2, static_cast<int>(x) / 2 * 2); }

}  // namespace

std::string export_file_name(const std::string& dir, int cam, std::int64_t start_ms) {
  const std::string who = cam < 0 ? "mosaic" : "cam" + std::to_string(cam);
  const std::string name =
      EXPORT_PREFIX + who + "_" + local_text(start_ms, "%Y%m%d_%H%M%S") + ".mp4";
  return (std::filesystem::path(dir) / name).string();
}

// Returns indices into `session.files`, in that vector's order, so they hold only for this session
// and come out by time only if its files are sorted by start.
std::vector<int> export_files(const Session& session, int cam, std::int64_t start_ms,
                              std::int64_t end_ms) {
  std::vector<int> found;
  const Position at = locate(session, cam, start_ms);
  std::int64_t from = start_ms;
  // locate() may give no file (a negative index) or an unreadable one; then `from` stays at
  // `start_ms` and only files that begin later are taken.
  if (at.file >= 0 && session.files[static_cast<size_t>(at.file)].readable) {
    found.push_back(at.file);
    // Moves back to the start of the file found. For 10:04:30 to 10:06, with files from 10:00 and
    // 10:05, `from` becomes 10:00 and the second file passes the test below.
    from = session.files[static_cast<size_t>(at.file)].start_ms;
  }
  for (size_t i = 0; i < session.files.size(); ++i) {
    const RecordingFile& file = session.files[i];
    if (file.cam != cam || !file.readable || static_cast<int>(i) == at.file) continue;
    // Files are in the order they begin.
    if (file.start_ms > from && file.start_ms < end_ms) found.push_back(static_cast<int>(i));
  }
  return found;
}

std::string stretch_text(std::int64_t start_ms, std::int64_t end_ms) {
  const bool same_day = local_text(start_ms, "%Y%m%d") == local_text(end_ms, "%Y%m%d");
  // In the hour the clocks repeat, the offset says which of the two is meant.
  const auto offset = [](std::int64_t ms) {
    return local_time_comes_twice(ms) ? utc_offset_text(ms) : std::string();
  };
  return "between " + local_text(start_ms, "%Y-%m-%d %H:%M:%S") + offset(start_ms) + " and " +
         local_text(end_ms, same_day ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S") + offset(end_ms);
}

std::string left_out_text(const std::string& caption, std::int64_t start_ms, std::int64_t end_ms,
                          const std::string& file_name) {
  const auto when = [](std::int64_t ms) {
    // The remainder of a negative time is negative in C++; adding 1000 and reducing again brings
    // it into 0 to 999, so -250 gives 750.
    const std::int64_t within = ((ms % 1000) + 1000) % 1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(within));
    return local_text(ms, "%H:%M:%S") + fraction;
  };
  return caption + ": " + when(start_ms) + " to " + when(end_ms) + ", damaged in " + file_name;
}

// Checks run from the cheapest to the one that looks through the files, and the first trouble
// found is the one told. The cameras of the session must be sorted for the binary search;
// sessions_between keeps them so.
std::string export_problem(const Session& session, const std::vector<int>& cams,
                           std::int64_t start_ms, std::int64_t end_ms) {
  if (end_ms <= start_ms) return "The end must come after the start";
  if (cams.empty()) return "Choose at least one camera";
  for (int cam : cams) {
    if (std::binary_search(session.cams.begin(), session.cams.end(), cam)) continue;
    std::string known;
    for (int c : session.cams) known += (known.empty() ? "" : ", ") + std::to_string(c);
    return "No camera " + std::to_string(cam) + " in this recording" +
           (known.empty() ? std::string() : " (cameras " + known + ")");
  }
  // One chosen camera with a readable file is enough; the others may have none in the stretch.
  for (int cam : cams) {
    if (!export_files(session, cam, start_ms, end_ms).empty()) return "";
  }
  return "No recording of the chosen cameras " + stretch_text(start_ms, end_ms);
}

MosaicLayout mosaic_layout(const std::vector<cv::Size>& pictures) {
  MosaicLayout layout;
  if (pictures.empty()) return layout;
  const int columns = std::min<int>(MOSAIC_COLUMNS, static_cast<int>(pictures.size()));
  int widest = 0;
  for (const cv::Size& p : pictures) widest = std::max(widest, p.width);
  // Every cell has this one width: with two columns and a widest picture of 1280, min(1280, 1920 /
  // 2) gives 960.
  const int width = even(std::min(widest, MOSAIC_MAX_WIDTH / columns));
  int y = 0;
  for (size_t row = 0; row * columns < pictures.size(); ++row) {
    int row_height = 0;
    for (size_t i = row * columns; i < std::min(pictures.size(), (row + 1) * columns); ++i) {
      const cv::Size& p = pictures[i];
      // Adding 1 before even() rounds down makes it the nearest even height: 539.2 becomes 540.2
      // and gives 540, while an exact 540 becomes 541 and still gives 540. A picture without a
      // size gets a 4:3 cell, which also avoids dividing by zero.
      const int height = p.width > 0 && p.height > 0
                             ? even(static_cast<double>(width) * p.height / p.width + 1)
                             : even(width * 3.0 / 4.0);
      layout.pictures.emplace_back(static_cast<int>(i - row * columns) * width, y, width, height);
      row_height = std::max(row_height, height);
    }
    // The next row starts below the tallest picture of this one; shorter ones sit at the top of
    // their row.
    y += row_height;
  }
  layout.size = cv::Size(columns * width, y);
  return layout;
}

Session sessions_between(const std::vector<Session>& sessions, std::int64_t start_ms,
                         std::int64_t end_ms) {
  Session merged;
  bool first = true;
  for (const Session& session : sessions) {
    // A session that only touches the stretch, ending at its start or starting at its end, does
    // not count as overlapping.
    if (session.end_ms <= start_ms || session.start_ms >= end_ms) continue;
    // The first overlapping session sets the times, since the defaults of an empty Session would
    // otherwise take part in the min and max below. Its `tag_ms` stays for the whole merged
    // session.
    if (first) {
      merged.start_ms = session.start_ms;
      merged.end_ms = session.end_ms;
      merged.tag_ms = session.tag_ms;
      first = false;
    }
    merged.start_ms = std::min(merged.start_ms, session.start_ms);
    merged.end_ms = std::max(merged.end_ms, session.end_ms);
    merged.bytes += session.bytes;
    // emplace keeps an entry already there, so a camera's caption comes from the first overlapping
    // session that has one.
    for (const auto& [cam, caption] : session.captions) merged.captions.emplace(cam, caption);
    for (int cam : session.cams) {
      if (!std::binary_search(merged.cams.begin(), merged.cams.end(), cam))
        merged.cams.insert(std::upper_bound(merged.cams.begin(), merged.cams.end(), cam), cam);
    }
    // Takes over all files of the session, even those outside the stretch; export_files picks
    // among them later.
    merged.files.insert(merged.files.end(), session.files.begin(), session.files.end());
  }
  // Sessions may interleave, so the files are put back in order of start, then camera, which
  // export_files relies on.
  std::stable_sort(merged.files.begin(), merged.files.end(),
                   [](const RecordingFile& a, const RecordingFile& b) {
                     return std::tie(a.start_ms, a.cam) < std::tie(b.start_ms, b.cam);
                   });
  return merged;
}

}  // namespace orvanta

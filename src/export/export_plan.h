// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What an export of a stretch of a session is made of, decided before a byte is read: its
// files' names, which recordings each camera's export reads, the mosaic's layout, and what
// is wrong with a request, in words. Pure functions, so that tables test them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "review/sessions.h"

namespace orvanta {

// Every export's name begins so: the recorder, the repair pass and the disk keeper only ever
// touch their own chunk files (cam{N}_…), never these.
inline constexpr const char* EXPORT_PREFIX = "export_";
// The mosaic is written at the recorder's rate, and no wider than this.
inline constexpr int MOSAIC_FPS = 20;
inline constexpr int MOSAIC_MAX_WIDTH = 1920;
inline constexpr int MOSAIC_COLUMNS = 2;
// What a mosaic cell shows while its camera has no picture.
inline constexpr const char* NO_RECORDING_TEXT = "No recording";
inline constexpr const char* CANNOT_READ_TEXT = "Cannot read";

// export_file_name("out", 2, <2026-12-15 10:15:00.250 local>) =>
// "out/export_cam2_20261215_101500.mp4"; camera -1 is the mosaic: "out/export_mosaic_…".
std::string export_file_name(const std::string& dir, int cam, std::int64_t start_ms);

// The recordings one camera's export reads, in order: the file showing at `start_ms` (as
// Review shows it, locate()), or else the first that begins after it, and every later one
// that begins before `end_ms`. Unreadable files are left out.
// export_files(<cam0 10:00-10:05, cam0 10:05-10:10>, 0, 10:04:30, 10:06) => {0, 1}
std::vector<int> export_files(const Session& session, int cam, std::int64_t start_ms,
                              std::int64_t end_ms);

// What stands in the way of exporting cameras `cams` of `session` between `start_ms` and
// `end_ms`, as the user reads it, or "":
//   "The end must come after the start"
//   "Choose at least one camera"
//   "No camera 5 in this recording (cameras 0, 1)"
//   "No recording of the chosen cameras between 2026-12-15 10:00:00 and 10:05:00"
std::string export_problem(const Session& session, const std::vector<int>& cams,
                           std::int64_t start_ms, std::int64_t end_ms);

// Where each picture goes in the mosaic: two columns (one for a single camera), filled row by
// row, every picture as wide as the others and as tall as its own shape makes it, each row as
// tall as its tallest; the widest camera's width, but the whole no wider than
// MOSAIC_MAX_WIDTH. Sizes are even, as the encoder wants them.
// mosaic_layout({1280x720, 1280x720, 1280x720}) => 1920x1080; {0,0,960x540}, {960,0,960x540},
// {0,540,960x540}
struct MosaicLayout {
  cv::Size size;
  std::vector<cv::Rect> pictures;  // in the order of the cameras given
};
MosaicLayout mosaic_layout(const std::vector<cv::Size>& pictures);

// A session made of every session that overlaps [start_ms, end_ms): continuous recording
// ends one session and begins the next at the same moment, and an export may span both.
Session sessions_between(const std::vector<Session>& sessions, std::int64_t start_ms,
                         std::int64_t end_ms);

// stretch_text(<2026-12-15 10:00:00>, <2026-12-15 10:05:00>) =>
// "between 2026-12-15 10:00:00 and 10:05:00"; the end keeps its date when its day differs,
// and a time in the hour the clocks repeat its offset: "between 2026-10-25 02:10:00+01:00 and
// 02:20:00+01:00".
std::string stretch_text(std::int64_t start_ms, std::int64_t end_ms);

// What a note says of frames an export left out of camera `caption`'s file because the
// recording `file_name` is damaged there: left_out_text("Door", <10:15:14.250>,
// <10:15:28.100>, "cam0_20261215_101500.mp4") =>
// "Door: 10:15:14.250 to 10:15:28.100, damaged in cam0_20261215_101500.mp4".
std::string left_out_text(const std::string& caption, std::int64_t start_ms, std::int64_t end_ms,
                          const std::string& file_name);

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// `orvanta --timing --flashes [FROM [TO]] [--json]`: the frames where a camera's picture
// brightens suddenly over most of its area (a flash, or an LED in view of every camera), so that
// a user can check the cameras against each other with a real event. Each is listed with its
// camera, the chunk and slot that show it, when the frame was taken (timing_file.h) and its
// offset from the nearest flash seen by camera 0 (or the lowest camera that saw one): the same
// event seen by two cameras, so the offset is how far apart their frames of it were taken.
// Found in the recorded video itself: each chunk decoded, every new frame reduced to the mean
// luma of a small grid of cells, and find_flashes over that series.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "settings_manager/app_settings.h"

namespace orvanta {

// One frame's picture reduced: the mean luma (0-255) of each cell of a grid over it.
using LumaCells = std::vector<float>;

// The grid a frame is reduced to.
inline constexpr int kFlashGridColumns = 8;
inline constexpr int kFlashGridRows = 6;

// What counts as a flash: in at least `share` of the cells the luma rises by more than `rise`
// over the mean of the same cell in the (up to) `before` frames before. The frames within
// `before` after a flash belong to it and start none of their own.
struct FlashRule {
  float rise = 40;
  double share = 0.6;
  int before = 4;
};

// The indices of the frames of `series` where a flash begins. A frame whose cells do not match
// the first non-empty frame's in number (an empty one, say) is never one and breaks the series:
// the frames before it are not before those after.
std::vector<std::size_t> find_flashes(const std::vector<LumaCells>& series,
                                      const FlashRule& rule = {});

// The cells of every frame of the video at `path`, in the order it plays; none when it cannot
// be opened. Blocks on the disk and the decoder.
std::optional<std::vector<LumaCells>> chunk_luma(const std::string& path);

// A flash as seen by one camera.
struct Flash {
  int camera = 0;
  std::string caption;
  std::string file;               // the chunk's file name
  std::int64_t slot = 0;          // of that file
  std::int64_t wall_us = 0;       // when the frame was taken, µs since 1970 (UTC)
  std::int64_t monotonic_us = 0;  // the same on the monotonic clock
  // Its taking less that of the reference camera's flash nearest in time; none when that one
  // is more than a second away (or there is none).
  std::optional<double> offset_ms;
};

// Sets every flash's offset_ms against the flashes of the lowest camera among them, and puts
// them in the order they were taken (then by camera).
void match_flashes(std::vector<Flash>& flashes);

// The flashes in the recordings directly inside `folder` whose frames were taken in
// [from_ms, to_ms) (wall clock, ms since 1970), matched; `recordings` is set to how many
// recordings the folder holds. Recordings without a timing file have none. Blocks on the
// disk and the decoder.
std::vector<Flash> folder_flashes(const std::string& folder,
                                  std::int64_t from_ms = std::numeric_limits<std::int64_t>::min(),
                                  std::int64_t to_ms = std::numeric_limits<std::int64_t>::max(),
                                  int* recordings = nullptr);

// A header line, then a line a flash, the columns separated by tabs; "-" for no offset.
std::string flashes_text(const std::vector<Flash>& flashes);
// {"flashes": [{"camera": 0, "caption": "Door", "file": "cam0_….mp4", "slot": 31,
//   "taken": "2026-12-15T10:00:01.550+01:00", "wall_us": …, "monotonic_us": …,
//   "offset_ms": 0.000}, …]}, offset_ms null for none.
std::string flashes_json(const std::vector<Flash>& flashes);

// Prints the flashes of `folder` for `range` (as print_timing takes it) on `out`; returns the
// exit status: 2 for a bad range (the reason on `err`), 1 for a folder without recordings.
int print_flashes(const std::string& folder, const std::vector<std::string>& range, bool json,
                  std::ostream& out, std::ostream& err);

// print_flashes in the recordings folder of the settings at `place`.
int run_flashes_command(const std::vector<std::string>& range, bool json, std::ostream& out,
                        std::ostream& err, const SettingsPlace& place = {});

}  // namespace orvanta

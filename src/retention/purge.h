// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which recordings go when the disk must keep room free, or when recordings grow too old: a
// choice made from the folder's listing and the disk's figures alone, so that a table tests
// it. Only the recorder's own chunk files directly inside the folder are ever chosen (by
// name, and regular files only: never a link, a folder or anything else); the oldest go
// first across all cameras, in the order they were recorded (recording_order.h), or else by
// the start time in their names, so that the cameras of one moment go together. Whoever removes
// them still takes each file's lock first (remove_unheld_file), which no file being written or
// rewritten gives.

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta {

// What the user asked to keep: "keep_free_mb" and "keep_days".
struct KeepRule {
  std::uint64_t keep_free = 0;  // bytes the folder's file system keeps free; 0: no such margin
  int keep_days = 0;            // recordings that began longer ago than this go; 0: kept forever
};

// A name found directly inside the recordings folder.
struct StoredFile {
  std::string name;
  bool regular = false;  // a regular file itself, not a link, folder or device
  std::uint64_t bytes = 0;
  // A recording's place in the order of recording, and its start as judged for its age, by
  // the wall clock as it reads now (ms since 1970); order -1: not known, and its name's time
  // stands for both.
  std::int64_t order = -1;
  std::int64_t start_ms = 0;
};

// The folder's file system as it is now, and what must stay free beyond the user's margin.
struct DiskState {
  std::uint64_t capacity = 0;
  std::uint64_t available = 0;
  // The recorder's own margin, below which it begins no chunk (free_space_margin): the
  // margin kept is never less, so that keeping it keeps recording.
  std::uint64_t floor = 0;
  // What the cameras may write before the next look, and the copy a chunk's rewrite makes.
  std::uint64_t reserve = 0;
  std::int64_t now_ms = 0;  // wall clock, ms since 1970
};

enum class PurgeTrouble {
  None,
  MarginTooLarge,  // the margin is the disk's size or more: kept by nobody, nothing goes for it
  CannotKeep,      // even every old recording would not free enough: nothing goes for it
};

struct PurgePlan {
  std::vector<std::string> remove;  // oldest first
  std::uint64_t bytes = 0;          // what they hold
  bool for_space = false;           // some go to keep the margin free
  bool for_age = false;             // some go for being older than the days kept
  // Where the recordings begin again after the newest that goes: the start of the next
  // file that stays, or else the second after the newest that goes. 0 when none goes.
  std::int64_t kept_from_ms = 0;
  PurgeTrouble trouble = PurgeTrouble::None;
  // Activity scores and timing files (activity.h, timing_file.h) that go with their
  // recordings: those beside the
  // recordings in `remove`, and those whose recording is no longer there. Whoever removes
  // them does so only once the recording is gone: a recording that stays keeps its scores.
  std::vector<std::string> scores = {};
};

// Files that began within this many seconds of each other are one moment of the cameras
// (their first frames fell into one second, or either side of its end): they go together.
inline constexpr int SAME_MOMENT_SECONDS = 2;

// The files to remove from a folder holding `files`, oldest first (by their order when every
// recording's is known, else by their starts):
//   - those that began more than rule.keep_days days before disk.now_ms;
//   - then, while fewer than max(keep_free, floor) + reserve bytes would be free, the oldest
//     of the rest, with every file of the same moment, but never the newest file of a
//     camera (it is being written, or waits for its rewrite);
// and, in `scores`, the activity scores of those files and of recordings no longer there.
// plan_purge({{"cam0_20261215_101500.mp4", true, 10}, {"cam0_20261215_101600.mp4", true, 10},
//             {"notes.txt", true, 99}}, {.keep_free = 100}, {1000, 95, 0, 0, now})
//   => remove {"cam0_20261215_101500.mp4"}, for_space
PurgePlan plan_purge(std::vector<StoredFile> files, const KeepRule& rule, const DiskState& disk);

// A number of bytes given in whole megabytes (10^6 bytes) as a person reads it:
// size_text(2'000'000'000) => "2 GB"; size_text(1'500'000'000) => "1.5 GB";
// size_text(500'000'000) => "500 MB"; size_text(3'000'000'000'000) => "3 TB".
std::string size_text(std::uint64_t bytes);

// A moment in local time, for the header: "14 Dec 10:00", with the year when it is not
// the year of `now_ms`: "14 Dec 2025 10:00".
std::string moment_text(std::int64_t ms, std::int64_t now_ms);

// What the header says of a plan, "" when it did nothing and has nothing to say:
//   "Deleted recordings before 14 Dec 10:00 to keep 2 GB free"
//   "Deleted recordings before 14 Nov 10:00, older than 30 days"
//   "Cannot keep 2 GB free: other files fill the disk"
//   "Cannot keep 5 TB free: the disk holds 1 TB"
// (a trouble and what was deleted for age are joined with "; ").
std::string purge_text(const PurgePlan& plan, const KeepRule& rule, const DiskState& disk);

}  // namespace orvanta

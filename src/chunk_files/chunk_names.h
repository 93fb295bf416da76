// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The names of the recorder's chunk files and the start time each carries, in one place for
// the recorder that writes them, the repair pass that mends them and Review that reads them.
// A file is named after the local wall-clock time of its first frame, to the second, and
// never takes a name that is already there; its start-time tag holds the same moment in UTC
// to the millisecond.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace orvanta {

// The clock's reading as local wall-clock time, the time that names the files.
std::tm local_time(TimePoint t);

// std::mktime: local calendar time to seconds since 1970, `local` normalised as mktime does.
// This and local_time ask the C library's time zone under one lock of the program's own: the
// library guards its time zone state with a lock of its own that thread checkers cannot see,
// so threads reading file names at once (Review's folders) look like a race without it.
std::time_t local_mktime(std::tm& local);

// chunk_file_name("rec", 0, <2026-12-15 10:15:00>) => "rec/cam0_20261215_101500.mp4"
// (the folder and the name joined with the platform's separator).
std::string chunk_file_name(const std::string& save_dir, int cam_index, const std::tm& local);

// free_file_name("rec/cam0_20261215_101500.mp4") => the same path when no such file exists,
// else "rec/cam0_20261215_101500_1.mp4", "_2", ... whichever is free first.
std::string free_file_name(const std::string& path);

// A folder of the program's own beside the recordings folder, for what it makes of them
// (snapshots, exports): beside_recordings("recordings", "exports") => "exports";
// beside_recordings("/data/cams/recordings/", "snapshots") => "/data/cams/snapshots"
std::string beside_recordings(const std::string& save_path, const std::string& name);

// A place as the program names it to the user: full_path("recordings") => "/home/me/recordings"
// when started in /home/me; absolute, without "." and ".." parts, worked out without asking
// the file system (a share that hangs keeps no message waiting). A path that cannot be made
// absolute is given as it is.
std::string full_path(const std::string& path);

// Names the recorder gives its chunk files: cam{N}_{YYYYmmdd_HHMMSS}[_k].mp4.
// is_chunk_file_name("cam0_20261215_101500_2.mp4") => true; "cam0.mp4" => false
bool is_chunk_file_name(const std::string& name);

// The hidden sibling a rewrite of a chunk file writes, and so the only such file the repair
// pass removes: "." + the chunk file's name + ".part".
// chunk_of_part_name(".cam0_20261215_101500.mp4.part") => "cam0_20261215_101500.mp4";
// chunk_of_part_name(".notes.part") => ""
std::string chunk_of_part_name(const std::string& name);

// The file beside a chunk that keeps its activity scores (activity.h): the chunk's name with
// ".activity" in place of ".mp4". It goes wherever the chunk goes.
// activity_file_name("rec/cam0_20261215_101500.mp4") => "rec/cam0_20261215_101500.activity"
std::string activity_file_name(const std::string& chunk_path);
// chunk_of_activity_name("cam0_20261215_101500_1.activity") => "cam0_20261215_101500_1.mp4";
// chunk_of_activity_name("notes.activity") => ""
std::string chunk_of_activity_name(const std::string& name);

// The file beside a chunk that keeps the timing of its frames (timing_file.h): the chunk's
// name with ".timing" in place of ".mp4". It goes wherever the chunk goes.
// timing_file_name("rec/cam0_20261215_101500.mp4") => "rec/cam0_20261215_101500.timing"
std::string timing_file_name(const std::string& chunk_path);
// chunk_of_timing_name("cam0_20261215_101500.timing") => "cam0_20261215_101500.mp4";
// chunk_of_timing_name("notes.timing") => ""
std::string chunk_of_timing_name(const std::string& name);
// The chunk whose scores or timing file `name` is, by name alone; "" for any other name.
// chunk_of_side_name("cam0_20261215_101500.timing") => "cam0_20261215_101500.mp4"
std::string chunk_of_side_name(const std::string& name);

struct ChunkName {
  int cam = 0;
  std::int64_t start_ms = 0;  // the name's local time, to the second, as ms since 1970
  // The name's date and time counted as if they were UTC: names made in one time zone order
  // by it whatever zone reads them (the hour the clocks repeat aside).
  std::int64_t wall_ms = 0;
};

// parse_chunk_name("cam2_20261215_101500_1.mp4") => {2, <2026-12-15 10:15:00 local>,
// <2026-12-15 10:15:00 UTC>};
// nothing for a name that is not a chunk file's.
std::optional<ChunkName> parse_chunk_name(const std::string& file_name);

// The metadata tag that holds the wall-clock time of a file's first frame, in UTC with
// milliseconds: "2026-12-15T09:15:00.123Z".
inline constexpr const char* START_TIME_TAG = "orvanta_start_time";
std::string format_start_time(std::int64_t ms_since_epoch);
// The inverse; nothing for a text that is no such time.
// parse_start_time("2026-12-15T09:15:00.123Z") => 1797326100123
std::optional<std::int64_t> parse_start_time(const std::string& text);
// The metadata tag that holds when the file's session began, in the same form: files of one
// session share it, and a session that follows another at once tells itself apart by it.
inline constexpr const char* SESSION_TAG = "orvanta_session";
// The metadata tag that holds the camera's caption when the file was begun ("Door"), which
// the Review window lists the camera by.
inline constexpr const char* CAPTION_TAG = "orvanta_caption";
// The metadata tags of a file that copies the camera's own packets, whose pictures have no
// caption burned in: the caption line the capture burns into every other file's pictures
// ("Gate | 1280x720 | 30FPS"), and TIMESTAMP_TAG "1" when the time goes beside it. Review
// lays them over the pictures, and the mosaic export burns them in.
inline constexpr const char* CAPTION_LINE_TAG = "orvanta_caption_line";
inline constexpr const char* TIMESTAMP_TAG = "orvanta_timestamp";
// What a camera is called where it has no caption, given or kept: by the number its files
// carry. fallback_caption(2) => "Cam 2".
std::string fallback_caption(int cam);
// The metadata tags that say which camera recorded the file: its identity (the port it is
// plugged into, camera_identity.h) and its own name. Device numbers change between boots;
// these tell the cameras apart across days.
inline constexpr const char* CAMERA_ID_TAG = "orvanta_camera_id";
inline constexpr const char* CAMERA_NAME_TAG = "orvanta_camera_name";

}  // namespace orvanta

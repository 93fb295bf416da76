// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// `orvanta --export START END OUTDIR [--cameras 0,2] [--mosaic | --copy]`: the export the Review
// window makes, from the command line, with no display. It reads the recordings folder the
// program records into, prints each file it made on a line of its own and says on standard
// error what went wrong.

#include <atomic>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

struct ExportCommand {
  std::string recordings_dir;  // where the program records
  std::string start;  // "2026-12-15T10:00:10.250", "…+01:00", "…Z" (read_moment, local_moment.h)
  std::string end;
  std::string out_dir;
  std::string cameras;  // "0,2"; empty: every camera recorded in the stretch
  bool mosaic = false;
  bool as_recorded = false;  // --copy: the recorded frames as they are, not H.264
};

// parse_camera_list("0,2") => {0, 2}; nothing for "", "a", "0,,2", "-1".
std::optional<std::vector<int>> parse_camera_list(const std::string& text);

// Exports the stretch of every session it overlaps. Returns the exit status: 0 when every
// file was made with every frame recorded in the stretch; 2 when the files were made but a
// recording was damaged or unreadable in the stretch, each stretch left out said on `err`
// ("Left out: Door: 10:15:14.250 to 10:15:28.100, damaged in cam0_….mp4"); 1, with the reason
// on `err` ("Cannot export: ..."), for a time that does not read, a local time the clocks pass
// twice or skip (it asks for an offset), an empty stretch, a folder without recordings, a
// camera not recorded then, or a failure on the way, in which case no file is left behind.
// `stop`, when it turns true (a signal), ends the export the same way.
int run_export_command(const ExportCommand& command, std::ostream& out, std::ostream& err,
                       const std::atomic<bool>* stop = nullptr);

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the Review window knows of one recorded file: whose camera, when its first frame was
// captured and how long it plays. The start comes from the file's own tag, to the
// millisecond; files without one (recorded before the tag existed) start at their name's time.

#include <cstdint>
#include <string>

namespace orvanta {

struct RecordingFile {
  std::string path;
  int cam = 0;
  std::int64_t start_ms = 0;    // wall-clock time of the first frame
  bool exact_start = false;     // start_ms came from the file's tag
  std::int64_t session_ms = 0;  // when its session began, from its tag; 0: not said
  std::string caption;          // the camera's caption, from its tag; empty: not said
  std::string camera_id;        // the recording camera's identity, from its tag; "": not said
  std::string camera_name;      // and its own name
  // Of a file of the camera's own packets: the caption its pictures do not have burned in
  // (CAPTION_LINE_TAG), and whether the time goes beside it; empty for every other file.
  std::string caption_line;
  bool timestamp = false;
  std::int64_t duration_ms = 0;  // up to its last whole fragment
  std::uint64_t bytes = 0;
  bool readable = false;
  std::int64_t end_ms() const { return start_ms + duration_ms; }
};

// Opens the file with FFmpeg's libraries for its tag and length; blocks on the disk, so
// never on the GUI thread. An unreadable file keeps its name's start and readable false.
RecordingFile probe_recording(const std::string& path);

}  // namespace orvanta

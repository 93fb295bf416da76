// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/recording_files.h"

#include <filesystem>

#include "chunk_files/chunk_names.h"
#include "mp4/mp4_reader.h"

namespace orvanta {

namespace fs = std::filesystem;

// Fills the file from the weakest source to the strongest: name first, then tags. Each early exit
// or missing tag leaves what was known before it.
RecordingFile probe_recording(const std::string& path) {
  RecordingFile file;
  file.path = path;
  if (const auto name = parse_chunk_name(fs::path(path).filename().string())) {
    file.cam = name->cam;
    file.start_ms = name->start_ms;
  }
  std::error_code ec;
  file.bytes = fs::file_size(path, ec);
  // On failure file_size returns the largest value its type holds, which would swamp a session's
  // total.
  if (ec) file.bytes = 0;

  // A file without video still says whose it is and when it began.
  Mp4ReadOptions options;
  options.need_video = false;
  const Mp4Reader reader = Mp4Reader::open(path, options);
  if (!reader.ok()) return file;
  if (reader.video_stream() >= 0) {
    file.duration_ms = reader.duration_ms();
    // Needs both a video stream and a length above 0. The tags below are read either way.
    file.readable = file.duration_ms > 0;
  }
  if (const auto tag = reader.tag(START_TIME_TAG)) {
    if (const auto start = parse_start_time(*tag)) {
      // Replaces the name's time only if the tag parses; exact_start tells the two apart.
      file.start_ms = *start;
      file.exact_start = true;
    }
  }
  if (const auto tag = reader.tag(SESSION_TAG)) {
    if (const auto session = parse_start_time(*tag)) file.session_ms = *session;
  }
  if (const auto tag = reader.tag(CAPTION_TAG)) file.caption = *tag;
  if (const auto tag = reader.tag(CAMERA_ID_TAG)) file.camera_id = *tag;
  if (const auto tag = reader.tag(CAMERA_NAME_TAG)) file.camera_name = *tag;
  if (const auto tag = reader.tag(CAPTION_LINE_TAG)) file.caption_line = *tag;
  // A missing tag compares unequal to "1", so it reads as false.
  file.timestamp = reader.tag(TIMESTAMP_TAG) == std::optional<std::string>("1");
  return file;
}

}  // namespace orvanta

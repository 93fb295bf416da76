// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Exporting a stretch of a recorded session: chosen cameras between a start and an end, into
// a folder.
//  - Plain: one MP4 per camera, its recorded frames from the keyframe at or before the start
//    (the recorder writes one a second) to the end, across every chunk file the stretch
//    spans, timestamps going on as they were recorded. The frames are encoded into H.264
//    (h264_file.h), which browsers and phones play; with `as_recorded`, or where the
//    recording is H.264 already, they are copied as they are (no re-encoding).
//  - Mosaic: one MP4 of the cameras side by side in two columns, each picture as recorded
//    (its caption burned in), a camera without a picture at a moment black with its caption
//    and "No recording" (or "No signal" where the recording stores that its camera sent
//    none); encoded into H.264 at 20 fps. The notes name every stretch without signal; a
//    plain file carries the recorder's own mark in those pictures.
// Recordings are only ever read. An export makes new files only (export_…, never over
// another file) and removes every file it made when it is cancelled or fails.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/background_task.h"
#include "platform/failure.h"
#include "review/sessions.h"

namespace orvanta {

struct ExportRequest {
  Session session;
  std::int64_t start_ms = 0;  // wall-clock time, ms since 1970
  std::int64_t end_ms = 0;
  std::vector<int> cams;  // device numbers, each one of session.cams
  bool mosaic = false;
  // Plain files hold the recorded bits as they are ("As recorded (exact copy)") instead of
  // H.264, which the recorder's MPEG-4 Part 2 is encoded into for players to take.
  bool as_recorded = false;
  std::string out_dir;  // made if missing
  // The caption of each camera, for the mosaic's cameras without a picture and the plain
  // files' caption tag; the session's own captions, then "Cam N", where none is given.
  std::map<int, std::string> captions;
};

struct ExportResult {
  std::vector<std::string> files;  // made, by camera (one for the mosaic)
  std::optional<Failure> error;    // why it failed; none when it did not
  std::vector<std::string> notes;  // what was left out: "Cam 2: no recording", "cannot read …"
  // Frames recorded in the stretch are missing from the files made: a recording was damaged
  // there ("Door: 10:15:14.250 to 10:15:28.100, damaged in cam0_….mp4") or could
  // not be read at all. The files hold every whole frame there was.
  bool incomplete = false;
  bool cancelled = false;
};

// Runs the export on the caller's thread, which must not be the GUI's: it reads and writes
// for as long as the stretch takes. `stopped` is asked between frames: once it says true the
// export ends, removes what it made and says cancelled. `progress`, when given, goes from 0
// to 1.
ExportResult run_export(const ExportRequest& request, const std::function<bool()>& stopped,
                        std::atomic<double>* progress = nullptr);

// What an export did, for the user, a line for each file and note:
//   "Exported 2 files:\n/out/export_cam0_20261215_100000.mp4\n/out/export_cam1_…"
//   "Exported 1 file (frames left out, see below):\n/out/…" when it is incomplete
//   "Export failed: cannot write /out/export_cam0_…: disk full"
//   "Export cancelled"
// with the notes after it ("\nCam 2: no recording").
std::string export_result_text(const ExportResult& result);

// One export on a thread of its own ("export", at a low priority: recording comes first).
// `done` gets the result on that thread, cancelled or not, unless the job is destroyed
// first. Destroying the job stops the export (its files removed) and joins the thread.
class ExportJob {
 public:
  using Done = std::function<void(ExportResult)>;
  ExportJob(ExportRequest request, Done done);
  ExportJob(const ExportJob&) = delete;
  ExportJob& operator=(const ExportJob&) = delete;

  // Any thread; the export ends soon after, with `done` saying so.
  void cancel() { cancel_ = true; }
  // 0 to 1; any thread.
  double progress() const { return progress_.load(); }

 private:
  // The export's thread reads request_ and writes progress_; cancel_ is set by any thread.
  const ExportRequest request_;
  std::atomic<bool> cancel_{false};
  std::atomic<double> progress_{0.0};
  BackgroundTask<ExportResult> task_;  // last: its thread uses the members above
};

}  // namespace orvanta

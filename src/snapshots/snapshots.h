// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Snapshots: one shown picture saved as a PNG file at the size the camera recorded it (for a
// report, a claim, a lab notebook), named by camera and the frame's local time to the
// millisecond, in a "snapshots" folder beside the recordings folder, never over another file.
// Encoding and writing take tens of milliseconds and wait on the disk: SnapshotWriter does
// them on a thread of its own.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <opencv2/core/mat.hpp>

#include "platform/clock.h"
#include "platform/failure.h"

namespace orvanta {

// Where snapshots go: beside the recordings folder, never inside a folder that is only read.
// snapshot_folder("recordings") => "snapshots";
// snapshot_folder("/data/cams/recordings/") => "/data/cams/snapshots"
std::string snapshot_folder(const std::string& save_path);

// What a camera is called in a snapshot's name: "cam0"; a camera of another folder that Review
// reads has its folder's name first, with every character but letters, digits, '-' and '.'
// made '_': snapshot_camera(0, "garage 2") => "garage_2_cam0".
std::string snapshot_camera(int cam, const std::string& folder_name = "");

// snapshot_name("cam0", <2026-12-15 10:17:40.250 local>) => "cam0_20261215_101740_250.png"
std::string snapshot_name(const std::string& camera, TimePoint when);

struct SnapshotResult {
  std::string path;              // the file written, as an absolute path
  std::optional<Failure> error;  // why nothing was written; none when it was
  int from = -1;                 // who asked, for the one that shows the result
};

// Writes `image` (BGR or YUYV, pixels.h) as PNG to `folder`/`name`, making the folder when it is
// missing; when that name is taken, to "_1", "_2", ... before ".png", whichever is free: an
// existing file is never touched. Blocks on the disk.
SnapshotResult save_snapshot(const std::string& folder, const std::string& name,
                             const cv::Mat& image);

// What a tile says: "Snapshot saved: cam0_20261215_101740_250.png in /home/u/snapshots" (the
// name first, so that it stays when the line is cut), "Snapshot failed: permission denied".
std::string snapshot_text(const SnapshotResult& result);

// Runs snapshot jobs (a picture taken, or decoded from a recording, then saved) one after
// another on a thread of its own, started at the first job, and hands each result to `done`
// on that thread.
class SnapshotWriter {
 public:
  using Job = std::function<SnapshotResult()>;
  // Jobs waiting beyond this many are refused: each holds a whole frame.
  static constexpr std::size_t MAX_WAITING = 8;

  explicit SnapshotWriter(std::function<void(SnapshotResult)> done);
  // Finishes the jobs given (a snapshot clicked just before closing is still saved), then
  // joins the thread.
  ~SnapshotWriter();
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  // Queues `job`; false (and nothing queued) when MAX_WAITING jobs wait already.
  bool save(Job job);

 private:
  void _loop();

  const std::function<void(SnapshotResult)> done_;
  // mutex_ guards jobs_ and quit_; thread_ is started and joined by the owner's thread alone.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace orvanta

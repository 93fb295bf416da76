// SPDX-License-Identifier: GPL-2.0-or-later
#include "snapshots/snapshots.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "chunk_files/chunk_names.h"
#include "media/pixels.h"
#include "platform/os.h"

namespace orvanta {

namespace fs = std::filesystem;

// Turns a picture into a PNG file under a name that is still free, and runs such work on a
// background thread. The naming functions build the folder, camera and time parts; save_snapshot
// converts, encodes and writes, and reports failures in its SnapshotResult. SnapshotWriter takes
// such work as jobs: save() queues them under a mutex, _loop() runs them in order and passes each
// result on, and the destructor waits until the queue is empty.
std::string snapshot_folder(const std::string& save_path) {
  return beside_recordings(save_path, "snapshots");
}

std::string snapshot_camera(int cam, const std::string& folder_name) {
  std::string name;
  for (const char c : folder_name) {
    // isalnum is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    name += plain ? c : '_';
  }
  if (!name.empty()) name += '_';
  return name + "cam" + std::to_string(cam);
}

std::string snapshot_name(const std::string& camera, TimePoint when) {
  const std::tm local = local_time(when);
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y%m%d_%H%M%S", &local);
  const auto since = when.time_since_epoch();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
  char millis[8];
  // The remainder is negative for times before the epoch: -250 becomes 750, so the field keeps
  // three digits.
  std::snprintf(millis, sizeof millis, "%03lld", ms < 0 ? ms + 1000 : ms);
  return camera + "_" + ts + "_" + millis + ".png";
}

SnapshotResult save_snapshot(const std::string& folder, const std::string& name,
                             const cv::Mat& image) {
  SnapshotResult result;
  cv::Mat bgr;
  switch (pixel_format(image)) {
    case PixelFormat::Bgr: bgr = image; break;
    case PixelFormat::Yuyv: cv::cvtColor(image, bgr, cv::COLOR_YUV2BGR_YUYV); break;
    case PixelFormat::I420: cv::cvtColor(image, bgr, cv::COLOR_YUV2BGR_I420); break;
    case PixelFormat::None: result.error = Failure{FailureKind::NoPicture, {}, {}}; return result;
  }
  std::vector<unsigned char> png;
  // Encoded in memory first, so a picture that cannot be encoded leaves neither folder nor file
  // behind.
  if (!cv::imencode(".png", bgr, png)) {
    result.error = Failure{FailureKind::NotEncoded, {}, {}};
    return result;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    result.error = Failure{FailureKind::System, ec, {}};
    return result;
  }
  const fs::path wanted = fs::path(folder) / name;
  // The number is added to the wanted name, not to the last one tried: a.png, a_1.png, a_2.png.
  // Only a taken name goes round again; any other error returns, or a folder that refuses writing
  // would loop forever.
  for (int n = 0;; ++n) {
    const fs::path path =
        n == 0 ? wanted
               : wanted.parent_path() / (wanted.stem().string() + "_" + std::to_string(n) +
                                         wanted.extension().string());
    // Created new or not at all: a name taken meanwhile (another snapshot of the same
    // millisecond, another program) is passed over, never written into.
    const os::FileHandle file = os::create_new_file(path.string(), ec);
    if (file == os::NO_FILE) {
      if (ec == std::errc::file_exists) continue;
      result.error = Failure{FailureKind::System, ec, {}};
      return result;
    }
    std::error_code write_ec = os::write_all(file, png.data(), png.size());
    const std::error_code close_ec = os::close_file(file);
    // A write error may show only at closing, so that counts too; the earlier error is the one
    // reported.
    if (!write_ec) write_ec = close_ec;
    if (write_ec) {
      // A half-written picture is no snapshot.
      os::remove_file(path.string());
      result.error = Failure{FailureKind::System, write_ec, {}};
      return result;
    }
    // Said in full: "snapshots" alone would not tell the user where to look.
    std::error_code absolute_ec;
    const fs::path whole = fs::absolute(path, absolute_ec);
    result.path = absolute_ec ? path.string() : whole.lexically_normal().string();
    return result;
  }
}

std::string snapshot_text(const SnapshotResult& result) {
  if (result.error) return "Snapshot failed: " + failure_text(*result.error);
  const fs::path path(result.path);
  return "Snapshot saved: " + path.filename().string() + " in " + path.parent_path().string();
}

SnapshotWriter::SnapshotWriter(std::function<void(SnapshotResult)> done) : done_(std::move(done)) {}

SnapshotWriter::~SnapshotWriter() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex, or _loop() could test its condition just before and then sleep through
    // the notification.
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SnapshotWriter::save(Job job) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The running job has already left the queue, so up to nine can be held at once.
    if (jobs_.size() >= MAX_WAITING) return false;
    jobs_.push_back(std::move(job));
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { _loop(); });
  wake_.notify_all();
  return true;
}

void SnapshotWriter::_loop() {
  os::name_this_thread("snapshots");
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait(hold, [this] { return quit_ || !jobs_.empty(); });
      // quit_ alone does not end the loop: jobs still queued run first.
      if (jobs_.empty()) return;  // quit, with nothing left to save
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, so save() never waits for a picture being written.
    SnapshotResult result = job();
    if (done_) done_(std::move(result));
  }
}

}  // namespace orvanta

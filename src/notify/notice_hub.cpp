// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/notice_hub.h"

#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "media/pixels.h"
#include "platform/os.h"

namespace orvanta {

namespace fs = std::filesystem;

// Takes notices from the callers' threads and delivers them, one at a time and in order, on a
// thread of its own. post() and present() both wrap their argument in an Item for _queue(), which
// appends it or refuses it at once; _loop() takes it out, writes the picture to a file if there is
// one, and passes the item to the sinks in turn. mutex_ guards the queue, the flags and the drop
// counters, but is not held while sinks run. stop() lets the loop empty the queue before joining.
NoticeHub::NoticeHub(std::vector<std::unique_ptr<NoticeSink>> sinks, Log log,
                     std::string snapshot_dir)
    : sinks_(std::move(sinks)),
      log_(std::move(log)),
      snapshot_dir_(std::move(snapshot_dir)),
      thread_([this] {
        os::name_this_thread("notices");
        _loop();
      }) {}

NoticeHub::~NoticeHub() { stop(); }

// A cv::Mat shares its pixels when copied, and they are read later on the notices' thread, so the
// caller must not draw over them after posting.
bool NoticeHub::post(Notice notice, cv::Mat picture) {
  return _queue({std::move(notice), std::move(picture), std::nullopt});
}

bool NoticeHub::present(PresentCamera camera) { return _queue({{}, {}, std::move(camera)}); }

bool NoticeHub::_queue(Item item) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A full queue refuses the new item instead of blocking the caller; dropped_ keeps the total,
    // unsaid_ only what the log has not yet told.
    if (quit_ || queue_.size() >= MAX_WAITING) {
      ++dropped_;
      ++unsaid_;
      return false;
    }
    queue_.push_back(std::move(item));
  }
  wake_.notify_one();
  return true;
}

void NoticeHub::stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void NoticeHub::wait_idle() {
  std::unique_lock<std::mutex> hold(mutex_);
  idle_.wait(hold, [this] { return (queue_.empty() && !busy_) || !thread_.joinable(); });
}

std::size_t NoticeHub::dropped() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return dropped_;
}

void NoticeHub::_loop() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) break;  // quitting, with everything sent
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the pop, so that wait_idle() cannot take an empty queue for idle
    // while this item is still being delivered.
    busy_ = true;
    const std::size_t unsaid = unsaid_;
    unsaid_ = 0;
    hold.unlock();
    if (unsaid > 0 && log_)
      log_("Events: " + std::to_string(unsaid) + (unsaid == 1 ? " notice" : " notices") +
           " dropped: a destination is stuck");
    if (!item.picture.empty()) item.notice.snapshot = _write_snapshot(item.notice, item.picture);
    for (const auto& sink : sinks_) {
      // Caught per sink, so that one that throws neither keeps the item from the next nor ends the
      // thread.
      try {
        if (item.present)
          sink->present(*item.present);
        else
          sink->send(item.notice);
      } catch (const std::exception& e) {
        if (log_) log_("Events: " + sink->name() + " failed: " + e.what());
      }
    }
    hold.lock();
    busy_ = false;
    idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

std::string NoticeHub::_write_snapshot(const Notice& notice, const cv::Mat& picture) {
  if (snapshot_dir_.empty()) return {};
  cv::Mat bgr;
  try {
    switch (pixel_format(picture)) {
      case PixelFormat::Bgr: bgr = picture; break;
      case PixelFormat::Yuyv: cv::cvtColor(picture, bgr, cv::COLOR_YUV2BGR_YUYV); break;
      case PixelFormat::I420: cv::cvtColor(picture, bgr, cv::COLOR_YUV2BGR_I420); break;
      case PixelFormat::None: break;
    }
  } catch (const cv::Exception&) {
    return {};
  }
  std::vector<unsigned char> jpeg;
  if (bgr.empty() || !cv::imencode(".jpg", bgr, jpeg)) return {};
  // A failure here is not checked; it shows when the file cannot be written below.
  std::error_code ec;
  fs::create_directories(snapshot_dir_, ec);
  // Named by event, camera and moment; the moment's milliseconds keep them apart.
  std::string name = notice.event + "_cam" + std::to_string(notice.camera.value_or(0)) + "_" +
                     std::to_string(notice.time_ms) + ".jpg";
  const fs::path path = fs::absolute(fs::path(snapshot_dir_) / name, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  out.close();
  // Tested after close(), which flushes, so that a disk filling up at the last bytes counts as a
  // failure too.
  if (!out) {
    if (log_) log_("Events: could not write " + path.string());
    return {};
  }
  snapshots_.push_back(path.string());
  // Only files this hub wrote, and never the one just handed on.
  while (snapshots_.size() > MAX_SNAPSHOTS) {
    // Oldest first; with the error code a file already gone does not throw, and its entry is
    // dropped all the same.
    fs::remove(snapshots_.front(), ec);
    snapshots_.pop_front();
  }
  return path.string();
}

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The background worker that rewrites each cleanly finished chunk as a plain MP4
// (finalise_file), one file after another, at the lowest priority, so that neither the window
// nor the encoders of the next chunks wait for it. A file it could not finish (a full disk,
// say) stays whole and fragmented; it is tried again once another file has been finished
// (the disk has room again) or after a while, and at the next start by the repair pass.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mp4/finalise.h"
#include "mp4/storage.h"

namespace orvanta {

class Finaliser {
 public:
  // On quit, files still queued get this long in all; what is left then stays fragmented
  // (and whole), for the repair pass of the next start.
  static constexpr int SHUTDOWN_SECONDS = 5;
  // How long a file that failed waits to be tried again when no other file is finished.
  static constexpr std::chrono::seconds RETRY_AFTER{60};

  // Told on the finaliser's thread what became of each file it tried, failures included.
  using Done = std::function<void(const std::string& path, const FinaliseResult& result)>;

  explicit Finaliser(Done done = {}, std::chrono::milliseconds retry_after =
                                         std::chrono::milliseconds(RETRY_AFTER));
  // Finishes the queue within SHUTDOWN_SECONDS, stops the file in progress after that.
  ~Finaliser();
  Finaliser(const Finaliser&) = delete;
  Finaliser& operator=(const Finaliser&) = delete;

  // Queues a finished file. Any thread; returns at once.
  void add(const std::string& path);
  // Files someone else could not finish (the repair pass, on a full disk): tried again when
  // this worker's own failures are.
  void retry_later(const std::vector<std::string>& paths);
  // What recorders call when a chunk is finished. The recorders must go before this object.
  ChunkFinished hook();
  // Waits until the queue is empty and no file is in progress (failed files may wait).
  void wait_idle();
  // Files rewritten so far.
  int finalised() const { return finalised_.load(); }

 private:
  void _loop();
  // Puts the failed files back in the queue. mutex_ held.
  void _requeue_failed();

  const Done done_;
  const std::chrono::milliseconds retry_after_;
  // mutex_ guards queue_, failed_, retry_at_, busy_ and quit_; the worker alone runs
  // finalise_file and done_ (never with mutex_ held).
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> failed_;
  std::chrono::steady_clock::time_point retry_at_;
  bool busy_ = false;
  bool quit_ = false;
  std::atomic<bool> abort_{false};
  std::atomic<int> finalised_{0};
  std::thread worker_;  // last: started when everything above exists
};

}  // namespace orvanta

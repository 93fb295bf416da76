#pragma once
// The background worker that rewrites each cleanly finished chunk as a plain MP4
// (finalise_file), one file after another, at the lowest priority, so that neither the window
// nor the encoders of the next chunks wait for it.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "recorder/recorder.h"

namespace orvanta {

class Finaliser {
 public:
  // On quit, files still queued get this long in all; what is left then stays fragmented
  // (and whole), for the repair pass of the next start.
  static constexpr int SHUTDOWN_SECONDS = 5;

  Finaliser();
  // Finishes the queue within SHUTDOWN_SECONDS, stops the file in progress after that.
  ~Finaliser();
  Finaliser(const Finaliser&) = delete;
  Finaliser& operator=(const Finaliser&) = delete;

  // Queues a finished file. Any thread; returns at once.
  void add(const std::string& path);
  // What recorders call when a chunk is finished. The recorders must go before this object.
  ChunkFinished hook();
  // Waits until the queue is empty and no file is in progress.
  void wait_idle();
  // Files rewritten so far.
  int finalised() const { return finalised_.load(); }

 private:
  void _loop();

  // mutex_ guards queue_, busy_ and quit_; the worker alone runs finalise_file.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool busy_ = false;
  bool quit_ = false;
  std::atomic<bool> abort_{false};
  std::atomic<int> finalised_{0};
  std::thread worker_;  // last: started when everything above exists
};

}  // namespace orvanta

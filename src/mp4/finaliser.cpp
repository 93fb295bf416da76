// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/finaliser.h"

#include <algorithm>

#include "platform/os.h"

namespace orvanta {

namespace {
// The lowest: a rewrite may take as long as it likes, the cameras and the window may not.
constexpr int FINALISER_NICENESS = 19;
}  // namespace

Finaliser::Finaliser(Done done, std::chrono::milliseconds retry_after)
    : done_(std::move(done)), retry_after_(retry_after), worker_([this] { _loop(); }) {}

Finaliser::~Finaliser() {
  std::unique_lock<std::mutex> hold(mutex_);
  quit_ = true;
  changed_.notify_all();
  if (!changed_.wait_for(hold, std::chrono::seconds(SHUTDOWN_SECONDS),
                         [this] { return queue_.empty() && !busy_; })) {
    abort_ = true;
  }
  hold.unlock();
  worker_.join();
}

void Finaliser::add(const std::string& path) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(path);
  }
  changed_.notify_all();
}

void Finaliser::retry_later(const std::vector<std::string>& paths) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (failed_.empty()) retry_at_ = std::chrono::steady_clock::now() + retry_after_;
    for (const std::string& path : paths)
      if (std::find(failed_.begin(), failed_.end(), path) == failed_.end()) failed_.push_back(path);
  }
  changed_.notify_all();
}

ChunkFinished Finaliser::hook() {
  return [this](const std::string& path) { add(path); };
}

void Finaliser::wait_idle() {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return queue_.empty() && !busy_; });
}

void Finaliser::_requeue_failed() {
  for (std::string& path : failed_)
    if (std::find(queue_.begin(), queue_.end(), path) == queue_.end())
      queue_.push_back(std::move(path));
  failed_.clear();
}

void Finaliser::_loop() {
  os::lower_this_thread_priority(FINALISER_NICENESS);
  os::name_this_thread("finaliser");
  FinaliseOptions options;
  options.abort = &abort_;
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      const auto ready = [this] { return quit_ || !queue_.empty(); };
      while (!ready()) {
        if (failed_.empty()) {
          changed_.wait(hold);
        } else if (changed_.wait_until(hold, retry_at_) == std::cv_status::timeout &&
                   !failed_.empty() && std::chrono::steady_clock::now() >= retry_at_) {
          _requeue_failed();
        }
      }
      // Failed files wait for the next start: quitting never waits for a full disk.
      if (queue_.empty() || abort_) break;
      path = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    // Whatever the outcome, the original stays a whole file: a failure here costs nothing
    // but the plain index, which a later try or the next start's repair pass puts right.
    const FinaliseResult result = finalise_file(path, options);
    if (result.outcome == FinaliseOutcome::Finalised) ++finalised_;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (result.outcome == FinaliseOutcome::Failed) {
        if (failed_.empty()) retry_at_ = std::chrono::steady_clock::now() + retry_after_;
        failed_.push_back(path);
      } else if (result.outcome == FinaliseOutcome::Finalised && !failed_.empty()) {
        // A file was written whole: whatever stopped the others may have passed.
        _requeue_failed();
      }
    }
    if (done_) done_(path, result);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.clear();
    busy_ = false;
  }
  changed_.notify_all();
}

}  // namespace orvanta

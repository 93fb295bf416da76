// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One piece of work on a thread of its own whose result is handed over once: the repair pass,
// the Review window's folder scan, the search for cameras. The object owns the thread: its
// destructor asks the work to stop and joins the thread, so nothing runs on after it.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "platform/os.h"

namespace orvanta {

template <typename Result>
class BackgroundTask {
 public:
  // Reads `abort` as often as it can afford to, and returns early once it is true; must not
  // throw.
  using Work = std::function<Result(const std::atomic<bool>& abort)>;
  // Gets what the work returned, on the task's thread, unless the task was stopped first.
  using Done = std::function<void(Result)>;

  // Starts `work` on a thread named `name` (os::name_this_thread); a `niceness` above 0
  // lowers that thread's priority to it (os::lower_this_thread_priority).
  BackgroundTask(std::string name, Work work, Done done, int niceness = 0)
      : thread_([this, name = std::move(name), work = std::move(work), done = std::move(done),
                 niceness] {
          os::name_this_thread(name);
          os::lower_this_thread_priority(niceness);
          Result result = work(abort_);
          if (!abort_.load() && done) done(std::move(result));
        }) {}
  // Stops the work and waits for its thread: `done` may be running until then, never after.
  ~BackgroundTask() {
    abort_ = true;
    thread_.join();
  }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

 private:
  // No lock: abort_ is all the two threads share (set by the destructor, read by the work and
  // before the hand-over); what `done` touches is for its owner to guard (ui_common/gui_inbox.h
  // for a window). The destructor alone joins thread_.
  std::atomic<bool> abort_{false};
  std::thread thread_;  // last: started once abort_ exists
};

}  // namespace orvanta

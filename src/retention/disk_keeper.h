// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Keeping the recordings folder's disk from filling, and old recordings from piling up,
// while the cameras record: a look at the disk every few seconds, and when the margin or the
// age asks for it, a listing of the folder and the removal of what plan_purge chooses, each
// file only once its lock is taken (remove_unheld_file).
//
// How much must stay free beyond the user's margin is learnt as it goes: what the disk lost
// between two looks (the cameras, and anything else writing there) at its highest over the
// last minute, for two looks ahead, and the largest recording seen, which a rewrite copies.
//
// Which recordings are oldest, and how old, the keeper judges by the order of recording it
// writes down beside them (recording_order.h), with every step of the wall clock against the
// steady clock that it sees at its looks; the repair pass and it take turns on the files
// (FolderTurn).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "retention/purge.h"
#include "retention/recording_order.h"

namespace orvanta {

// What a look did, when it did or found anything worth saying.
struct PurgeReport {
  std::vector<std::string> removed;  // file names, oldest first
  std::vector<std::string> failed;   // "NAME: reason"
  // For the header: purge_text of the look, "" when there is nothing to say any more (the
  // margin can be kept again).
  std::string text;
  // Why the margin cannot be kept (None: it can); where the recordings begin again after the
  // newest deleted (0 when none was).
  PurgeTrouble trouble = PurgeTrouble::None;
  std::int64_t kept_from_ms = 0;
};

// The free and total bytes of the file system that holds a folder.
using SpaceOf =
    std::function<std::filesystem::space_info(const std::string& dir, std::error_code& ec)>;
SpaceOf disk_space();

// What one keeper saw of the clocks at its last look, from one Purger to the next: readings
// of the same steady clock compare across them, so a step while it was stopped is seen too.
struct ClockWatch {
  std::string run = new_run_token();  // this keeper's run in the journals
  std::optional<SteadyTime> steady;   // at the last look
  std::int64_t wall_ms = 0;           // the wall clock then
  static std::string new_run_token();
};

// One look at a time, on the caller's thread.
class Purger {
 public:
  // How often the keeper looks at the disk.
  static constexpr std::chrono::seconds LOOK_EVERY{5};
  // How often the folder is listed when the disk alone asks for nothing: to see whether
  // recordings grew old, and how large they are.
  static constexpr std::chrono::seconds LIST_EVERY{60};

  Purger(std::string dir, KeepRule rule, SpaceOf space = disk_space(),
         std::shared_ptr<ClockWatch> watch = std::make_shared<ClockWatch>());

  // Looks at the disk at `now` (wall clock `wall`); nothing when there is nothing to say.
  std::optional<PurgeReport> look(SteadyTime now, TimePoint wall);
  // What stays free beyond the margin, as learnt so far (tests, the log).
  std::uint64_t reserve() const;

 private:
  const std::string dir_;
  const KeepRule rule_;
  const SpaceOf space_;
  std::optional<SteadyTime> last_look_;
  std::uint64_t last_available_ = 0;
  std::uint64_t freed_since_look_ = 0;
  std::deque<double> written_per_second_;  // one a look, the last minute's
  std::uint64_t largest_file_ = 0;
  std::optional<SteadyTime> listed_at_;
  PurgeTrouble trouble_ = PurgeTrouble::None;
  const std::shared_ptr<ClockWatch> watch_;
  std::optional<RecordingOrder> order_;  // read from the folder's journal at the first look
  bool stepped_ = false;                 // a step not yet followed by a listing
  void _watch_clock(SteadyTime now, std::int64_t wall_ms);
  void _write_order();
};

// A Purger's looks on a thread of its own, at a low priority, while started. The thread
// lives from construction until the destructor, which stops and joins it; starting and
// stopping never wait for a look in progress. `report` is called on that thread.
class DiskKeeper {
 public:
  using Report = std::function<void(const PurgeReport&)>;
  explicit DiskKeeper(Report report, std::shared_ptr<const Clock> clock = system_clock(),
                      SpaceOf space = disk_space());
  ~DiskKeeper();
  DiskKeeper(const DiskKeeper&) = delete;
  DiskKeeper& operator=(const DiskKeeper&) = delete;

  // Keeps `rule` in `dir` from now on, with a first look at once; a rule that keeps nothing
  // is a stop(). Any thread.
  void start(const std::string& dir, const KeepRule& rule);
  // No more looks until the next start; one in progress ends as it would. Any thread.
  void stop();

 private:
  struct Job {
    std::string dir;
    KeepRule rule;
  };
  void _loop();

  const Report report_;
  const std::shared_ptr<const Clock> clock_;
  const SpaceOf space_;
  const std::shared_ptr<ClockWatch> watch_ = std::make_shared<ClockWatch>();  // its thread's
  // mutex_ guards job_, job_changed_ and quit_; the thread never holds it during a look.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  bool job_changed_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: started when everything above exists
};

}  // namespace orvanta

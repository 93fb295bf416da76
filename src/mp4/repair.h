// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The pass that mends what a crash left in the recordings folder: the program's own chunk
// files that are still fragmented are rewritten as plain MP4 files with every whole frame
// they hold (finalise_file), and the hidden leftovers of rewrites a crash interrupted are
// removed. Other files are never touched, and neither is a file that a running copy of the
// program still writes (its writer, or its rewrite, holds a flock on it).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/background_task.h"

namespace orvanta {

// A name in the recordings folder; `regular` when it is a regular file (not a symbolic link,
// not a folder).
struct FolderEntry {
  std::string name;
  bool regular = false;
};

enum class RepairAction {
  Finish,          // a chunk file: rewritten if still fragmented
  RemoveLeftover,  // a rewrite's sibling whose chunk file is gone: removed unless held
  RemoveScores,    // activity scores or timing whose chunk file is gone: removed unless held
};

struct RepairStep {
  std::string name;
  RepairAction action;
  bool operator==(const RepairStep& other) const {
    return name == other.name && action == other.action;
  }
};

// What the pass does in a folder holding `entries`, in the order of the names; every name
// not in it is left alone. A sibling whose chunk file is there goes with that file's rewrite;
// a chunk's activity scores stay with it, and go when the pass removes it (not one frame in
// it).
// plan_repair({{"cam0_20261215_101500.mp4", true}, {".cam1_20261215_101500.mp4.part", true},
//              {"notes.txt", true}})
//   => {{".cam1_20261215_101500.mp4.part", RemoveLeftover}, {"cam0_20261215_101500.mp4", Finish}}
std::vector<RepairStep> plan_repair(std::vector<FolderEntry> entries);

// A file that is whole but was not rewritten, and why ("disk full", "damaged").
struct Unfinished {
  std::string name;
  std::string reason;
  bool operator==(const Unfinished& other) const {
    return name == other.name && reason == other.reason;
  }
};

struct RepairReport {
  int repaired = 0;  // rewritten as plain files
  int removed = 0;   // files without one whole frame, and leftovers of interrupted rewrites
  std::vector<std::string> unreadable;  // file names that cannot be read, left as they were
  bool aborted = false;
  std::vector<Unfinished> unfinished = {};  // whole, left as they were, to be tried again
};

// The repair pass and the disk keeper take turns on a folder's files, so that neither ever
// reads a file the other is removing, nor removes one the other is reading: the repair pass
// a file at a time, the keeper a look at a time, and a keeper that waits goes before the
// repair pass's next file. Within one program; other copies are kept out by the files' locks.
class FolderTurn {
 public:
  // Waits for the turn. Keeper's thread.
  void keeper_enter();
  // Waits for the turn, unless `abort` turns true first (false then). Repair pass's thread.
  bool repair_enter(const std::atomic<bool>* abort);
  void leave();

 private:
  // mutex_ guards busy_ and keepers_waiting_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  int keepers_waiting_ = 0;
};
// The turns of the folder `dir` names, however it is spelt.
std::shared_ptr<FolderTurn> folder_turn(const std::string& dir);

// Mends every chunk file directly inside `dir`; stops early when `abort` turns true. A file
// that is gone by its turn (the disk keeper's, or the user's) is passed over.
RepairReport repair_folder(const std::string& dir, const std::atomic<bool>* abort = nullptr);

// What the header says after a pass, short enough for one line whatever the number of files;
// "" when there was nothing to say.
// repair_text({2, 0, {"cam1_20261215_101500.mp4"}}) =>
//   "Repaired 2 recordings; cannot read cam1_20261215_101500.mp4"
// repair_text({0, 0, {"a.mp4", "b.mp4", "c.mp4"}}) =>
//   "Cannot read 3 recordings: a.mp4, b.mp4 (see the log)"
std::string repair_text(const RepairReport& report);

// Every file the header's text is about, a line each, for its tooltip and the log:
// {"cannot read a.mp4", "could not finish b.mp4: disk full"}.
std::vector<std::string> repair_lines(const RepairReport& report);

// One repair pass on a thread of its own, at the lowest priority. `done` is called on that
// thread with the report, unless the pass was stopped. The destructor stops and joins it.
class RepairPass {
 public:
  RepairPass(std::string dir, std::function<void(const RepairReport&)> done);
  const std::string& dir() const { return dir_; }

 private:
  const std::string dir_;
  BackgroundTask<RepairReport> task_;  // last: its thread reads dir_
};

}  // namespace orvanta

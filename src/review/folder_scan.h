// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Reads a recordings folder into sessions on a thread of its own (listing and probing every
// chunk file takes the disk's time), and hands the result to a callback on that thread. The
// recordings folder's scan keeps an index beside it (recording_index.h); the other folders
// Review reads are only ever read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/background_task.h"
#include "review/sessions.h"

namespace orvanta {

// Every chunk file directly inside `dir`, probed; stops early when `abort` turns true.
std::vector<RecordingFile> probe_folder(const std::string& dir,
                                        const std::atomic<bool>* abort = nullptr);

class FolderScan {
 public:
  // `done` runs on the scan's thread, unless the scan was stopped first.
  // The destructor stops the scan and joins its thread.
  FolderScan(std::string dir, std::function<void(std::vector<Session>)> done);

 private:
  const std::string dir_;
  BackgroundTask<std::vector<Session>> task_;  // last: its thread reads dir_
};

// What one of the other folders Review reads said.
struct FolderReading {
  bool found = true;  // false: no such folder (gone, or a share that is not mounted)
  std::vector<Session> sessions;
};

// Reads `dir` into sessions, as FolderScan does; counts every file it looks at in `progress`
// (how a reader that stopped answering is told from a slow one), and stops early when `abort`
// turns true.
FolderReading read_folder(const std::string& dir, const std::atomic<bool>& abort,
                          std::atomic<std::uint64_t>& progress);

// Reads a folder that may lie on a network share, on a thread that nobody waits for. A call
// into a file system that stopped answering (a hard-mounted share whose server is gone) cannot
// be interrupted, and whoever joined its thread would hang with it: the Review window as it
// closes, and the program at its end. So the owner lets go of the thread instead of joining
// it. The thread shares nothing with its owner but a small block both hold (shared_ptr): the
// destructor empties its `done` under the block's lock, and a thread that comes back later
// finds nobody to tell and ends. The owner starts no second reader for a folder whose first
// has not come back (finished()), so a dead share holds one thread, not one per Refresh.
class FolderReader {
 public:
  using Read = std::function<FolderReading(const std::string& dir, const std::atomic<bool>& abort,
                                           std::atomic<std::uint64_t>& progress)>;
  // `done` runs on the reader's thread, unless the reader was destroyed first.
  FolderReader(std::string dir, Read read, std::function<void(FolderReading)> done);
  // Never waits for the reading; at most for a `done` that is running now.
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Whether the reading came back (its result handed over, or dropped).
  bool finished() const;
  // Files looked at so far: a number that stands still says the folder does not answer.
  std::uint64_t progress() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvanta

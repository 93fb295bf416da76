#pragma once
// Reads a recordings folder into sessions on a thread of its own (listing and probing every
// chunk file takes the disk's time), and hands the result to a callback on that thread.

#include <atomic>
#include <functional>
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

}  // namespace orvanta

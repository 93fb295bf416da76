#pragma once
// The pass that mends what a crash left in the recordings folder: the program's own chunk
// files that are still fragmented (or end in a cut-off fragment) are cut to their last whole
// fragment and rewritten as plain MP4 files. Other files are never touched, and neither is a
// file that a running copy of the program still writes (its writer holds a flock on it).

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvanta {

// Names the recorder gives its chunk files: cam{N}_{YYYYmmdd_HHMMSS}[_k].mp4.
// is_chunk_file_name("cam0_20261215_101500_2.mp4") => true; "cam0.mp4" => false
bool is_chunk_file_name(const std::string& name);

struct RepairReport {
  int repaired = 0;                     // rewritten as plain files
  int removed = 0;                      // fragmented files that held not one whole fragment
  std::vector<std::string> unreadable;  // file names left as they were
  bool aborted = false;
};

// Mends every chunk file directly inside `dir`; stops early when `abort` turns true.
RepairReport repair_folder(const std::string& dir, const std::atomic<bool>* abort = nullptr);

// What the header says after a pass; "" when there was nothing to say.
// repair_text({2, 0, {"cam1_20261215_101500.mp4"}}) =>
//   "Repaired 2 recordings; cannot read cam1_20261215_101500.mp4"
std::string repair_text(const RepairReport& report);

// One repair pass on a thread of its own, at the lowest priority. `done` is called on that
// thread with the report, unless the pass was stopped. The destructor stops and joins it.
class RepairPass {
 public:
  RepairPass(std::string dir, std::function<void(const RepairReport&)> done);
  ~RepairPass();
  RepairPass(const RepairPass&) = delete;
  RepairPass& operator=(const RepairPass&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  const std::string dir_;
  std::atomic<bool> abort_{false};
  std::thread worker_;
};

}  // namespace orvanta

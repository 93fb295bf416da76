// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/folder_scan.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include "chunk_files/chunk_names.h"
#include "platform/os.h"
#include "review/recording_index.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Both pointers may be null. A listing error ends the loop and returns what was gathered, so a
// missing folder gives an empty list. The files come in the directory's order, which is
// unspecified.
std::vector<RecordingFile> probe(const std::string& dir, const std::atomic<bool>* abort,
                                 std::atomic<std::uint64_t>* progress) {
  std::vector<RecordingFile> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Tested between entries; a probe already begun runs to its end.
    if (abort && abort->load()) break;
    if (progress) ++*progress;
    // Has its own error code, so that one entry whose type cannot be read is skipped without
    // ending the listing through `ec`.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (!is_chunk_file_name(it->path().filename().string())) continue;
    files.push_back(probe_recording(it->path().string()));
  }
  return files;
}

}  // namespace

std::vector<RecordingFile> probe_folder(const std::string& dir, const std::atomic<bool>* abort) {
  return probe(dir, abort, nullptr);
}

FolderReading read_folder(const std::string& dir, const std::atomic<bool>& abort,
                          std::atomic<std::uint64_t>& progress) {
  FolderReading reading;
  std::error_code ec;
  // An error counts as not found, so an unreachable folder differs from an empty one, which is
  // found and has no sessions.
  reading.found = fs::is_directory(dir, ec);
  if (reading.found) reading.sessions = group_sessions(probe(dir, &abort, &progress));
  return reading;
}

// mutex guards done; the rest are atomics read by the owner while the reader works.
struct FolderReader::Shared {
  std::atomic<bool> abort{false};
  std::atomic<std::uint64_t> progress{0};
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::function<void(FolderReading)> done;
};

FolderReader::FolderReader(std::string dir, Read read, std::function<void(FolderReading)> done)
    : shared_(std::make_shared<Shared>()) {
  shared_->done = std::move(done);
  // Detached on purpose (see the class's comment): the thread holds its own share of the block,
  // so the block outlives the owner for as long as the thread needs it.
  std::thread([shared = shared_, dir = std::move(dir), read = std::move(read)] {
    os::name_this_thread("review-folder");
    // Runs without the lock; otherwise the destructor would wait for the whole reading.
    FolderReading reading = read(dir, shared->abort, shared->progress);
    // Held while `done` runs, so the destructor either waits for the call to end or clears `done`
    // before it starts. `done` must therefore not destroy its own FolderReader, whose destructor
    // takes this same mutex.
    std::lock_guard<std::mutex> hold(shared->mutex);
    shared->finished = true;
    if (shared->done) shared->done(std::move(reading));
  }).detach();
}

FolderReader::~FolderReader() {
  // Set before taking the lock, so the reading can stop early even while the destructor waits.
  shared_->abort = true;
  std::lock_guard<std::mutex> hold(shared_->mutex);
  shared_->done = nullptr;
}

bool FolderReader::finished() const { return shared_->finished.load(); }

std::uint64_t FolderReader::progress() const { return shared_->progress.load(); }

FolderScan::FolderScan(std::string dir, std::function<void(std::vector<Session>)> done)
    : dir_(std::move(dir)),
      task_(
          "review-scan",
          [this](const std::atomic<bool>& abort) {
            // Unlike read_folder, this goes through the folder's index, and it hands on the task's
            // abort flag.
            return group_sessions(read_indexed_folder(dir_, &abort).files);
          },
          std::move(done)) {}

}  // namespace orvanta

#include "review/folder_scan.h"

#include <filesystem>

#include "chunk_files/chunk_names.h"

namespace orvanta {

namespace fs = std::filesystem;

std::vector<RecordingFile> probe_folder(const std::string& dir, const std::atomic<bool>* abort) {
  std::vector<RecordingFile> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (abort && abort->load()) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (!is_chunk_file_name(it->path().filename().string())) continue;
    files.push_back(probe_recording(it->path().string()));
  }
  return files;
}

FolderScan::FolderScan(std::string dir, std::function<void(std::vector<Session>)> done)
    : dir_(std::move(dir)),
      task_(
          "review-scan",
          [this](const std::atomic<bool>& abort) {
            return group_sessions(probe_folder(dir_, &abort));
          },
          std::move(done)) {}

}  // namespace orvanta

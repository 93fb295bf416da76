#include "chunk_files/chunk_names.h"

#include <filesystem>
#include <system_error>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// A missing name is free; so is one we cannot even inspect (the open that follows will
// fail and say so). Anything present, dangling links included, is taken.
bool name_taken(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::tm local_time(TimePoint t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

std::string chunk_file_name(const std::string& save_dir, int cam_index, const std::tm& local) {
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y%m%d_%H%M%S", &local);
  const std::string name = "cam" + std::to_string(cam_index) + "_" + ts + ".mp4";
  return (fs::path(save_dir) / name).string();
}

std::string free_file_name(const std::string& path) {
  const fs::path plain(path);
  if (!name_taken(plain)) return path;
  const fs::path folder = plain.parent_path();
  const std::string stem = plain.stem().string();
  const std::string ext = plain.extension().string();
  for (int n = 1;; ++n) {
    const fs::path candidate = folder / (stem + "_" + std::to_string(n) + ext);
    if (!name_taken(candidate)) return candidate.string();
  }
}

}  // namespace orvanta

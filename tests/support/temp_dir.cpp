// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

#include "chunk_files/chunk_names.h"

namespace orvanta::test {

namespace fs = std::filesystem;

// Gives tests throw-away folders and puts the process's working directory and environment back
// when a scope ends. Each guard saves the old state in its constructor and restores it in its
// destructor, so nested guards must end in reverse order. The listings all build on files(), whose
// sorted result the other two filter.
TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("orvanta-test-" + std::to_string(rd()));
    // False means the name is taken, so another is drawn; other errors throw.
    if (fs::create_directory(path_)) break;
  }
}

AwayFromHome::AwayFromHome() {
  fs::create_directories(config_);
  // write_text makes no folders, so config_ must exist by now; XDG_CONFIG_HOME is already set, by
  // a member's constructor.
  write_text(config_ / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + videos_.string() + "\"\n");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<fs::path> TempDir::files(const fs::path& sub) const {
  std::vector<fs::path> out;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(path_ / sub, ec)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> TempDir::recordings(const fs::path& sub) const {
  std::vector<fs::path> out = files(sub);
  out.erase(
      std::remove_if(out.begin(), out.end(),
                     [](const fs::path& f) { return !is_chunk_file_name(f.filename().string()); }),
      out.end());
  return out;
}

std::vector<fs::path> TempDir::files_but_timing(const fs::path& sub) const {
  std::vector<fs::path> out = files(sub);
  const auto beside_chunk = [&](const fs::path& f) {
    const std::string chunk = chunk_of_timing_name(f.filename().string());
    return !chunk.empty() && std::count(out.begin(), out.end(), f.parent_path() / chunk) > 0;
  };
  out.erase(std::remove_if(out.begin(), out.end(), beside_chunk), out.end());
  return out;
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  // The old folder may be gone by now, and a destructor must not throw.
  fs::current_path(old_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    // Tells a variable set to an empty value from an unset one.
    was_set_ = true;
    // Copied, since setenv may invalidate the pointer getenv gave.
    old_ = old;
  }
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (was_set_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string read_text(const fs::path& file) {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

}  // namespace orvanta::test

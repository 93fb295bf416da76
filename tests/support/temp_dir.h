// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Throw-away folders for tests, and a scoped change of the working directory.

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Regular files directly inside `sub` (default: the folder itself), sorted by name.
  std::vector<std::filesystem::path> files(const std::filesystem::path& sub = {}) const;
  // The recorder's chunk files among them (not their activity scores, nor anything else).
  std::vector<std::filesystem::path> recordings(const std::filesystem::path& sub = {}) const;
  // files(sub) but the timing file of each chunk file among them (timing_file.h), which the
  // recorder keeps beside every chunk: a timing file without its chunk stays listed.
  std::vector<std::filesystem::path> files_but_timing(const std::filesystem::path& sub = {}) const;

 private:
  std::filesystem::path path_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// Sets an environment variable for the scope; afterwards it is back as it was, or unset.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const std::string name_;
  bool was_set_ = false;
  std::string old_;
};

// For the whole run of a test program: the user's configuration folder (XDG_CONFIG_HOME) and
// videos folder (user-dirs.dirs there) are throw-away folders, so that nothing a test starts
// reads or writes the real ~/.config or ~/Videos.
class AwayFromHome {
 public:
  AwayFromHome();
  const std::filesystem::path& config() const { return config_; }
  const std::filesystem::path& videos() const { return videos_; }

 private:
  TempDir dir_;
  std::filesystem::path config_ = dir_.path() / "config";
  std::filesystem::path videos_ = dir_.path() / "videos";
  ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.string()};
};

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

}  // namespace orvanta::test

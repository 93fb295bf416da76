// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A tiny file system of its own (tmpfs) for tests of a full disk. Mounting needs root or
// CAP_SYS_ADMIN; where that is missing, ok() is false and the test skips.

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace orvanta::test {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Fills the disk with one file, `filler`, but for `left` bytes; free() removes it.
  void fill(std::size_t left) const;
  void free() const;
  // Unmounts the disk lazily, as `umount -l` does: files open on it stay writable, while
  // its path leads to the empty folder it was mounted over.
  void detach();

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace orvanta::test

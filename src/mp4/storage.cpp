// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4/storage.h"

#include <algorithm>
#include <chrono>

namespace orvanta {

namespace {

// Gives a pulled recordings disk an error code of its own, judges from device, inode and link
// count where an open file now stands, and works out how much space to keep free.
class RecordingCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "recording"; }
  std::string message(int) const override { return "the recordings disk was removed"; }
};

// An error_code points to its category and compares it by address, so there is one object that
// lasts as long as the program.
const RecordingCategory kRecordingCategory;

}  // namespace

std::error_code disk_removed() { return {1, kRecordingCategory}; }

FilePlace file_place(const os::FileId& file, const std::optional<os::FileId>& folder_then,
                     const std::optional<os::FileId>& folder_now) {
  // A removed folder takes its path with it too: that the file has no name left is the news.
  if (file.links == 0) return FilePlace::Deleted;
  if (!folder_then) return FilePlace::InFolder;
  if (!folder_now) return FilePlace::FolderGone;
  // Inode numbers are unique only within one device, so both must match.
  const bool same_folder =
      folder_now->device == folder_then->device && folder_now->inode == folder_then->inode;
  return same_folder && file.device == folder_now->device ? FilePlace::InFolder
                                                          : FilePlace::FolderGone;
}

std::uintmax_t free_space_margin(std::uintmax_t capacity) {
  constexpr std::uintmax_t kMost = 512ull * 1024 * 1024;
  // The cap takes over from 10 GiB upwards, where a twentieth reaches 512 MiB.
  return std::min(kMost, capacity / 20);
}

}  // namespace orvanta

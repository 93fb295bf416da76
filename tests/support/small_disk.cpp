// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/small_disk.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#ifdef __linux__
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

namespace orvanta::test {

namespace fs = std::filesystem;

// Mounts a size-limited tmpfs over the object's own temporary folder, so that a test can run out
// of space there alone. A failed mount is kept as a message, not thrown. Unmounting comes before
// the folder's removal, as a destructor's body runs ahead of its members' destructors.
SmallDisk::SmallDisk(std::size_t bytes) {
#ifdef __linux__
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", dir_.str().c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
#else
  (void)bytes;
  why_not_ = "tmpfs is Linux only";
#endif
}

SmallDisk::~SmallDisk() { detach(); }

void SmallDisk::detach() {
#ifdef __linux__
  if (mounted_) ::umount2(dir_.str().c_str(), MNT_DETACH);
#endif
  // Makes a second call, such as the destructor's, do nothing.
  mounted_ = false;
}

void SmallDisk::fill(std::size_t left) const {
  // The old filler would count as used space: with 100,000 bytes then available and `left` 20,000,
  // blocks of 65,536 and 14,464 are written.
  free();
  const fs::space_info room = fs::space(path());
  if (room.available <= left) return;
  std::size_t todo = room.available - left;
  std::ofstream out(path() / "filler", std::ios::binary);
  const std::vector<char> block(64 * 1024, 'x');
  while (todo > 0 && out) {
    const std::size_t n = std::min(todo, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    todo -= n;
  }
}

void SmallDisk::free() const {
  std::error_code ec;
  fs::remove(path() / "filler", ec);
}

}  // namespace orvanta::test

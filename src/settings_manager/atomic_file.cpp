// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings_manager/atomic_file.h"

#include <cerrno>
#include <fstream>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define ORVANTA_POSIX_FILES 1
#endif

#include "platform/os.h"

namespace orvanta {

namespace fs = std::filesystem;
using os::last_error;

namespace {

#ifdef ORVANTA_POSIX_FILES

// The same limit the kernel puts on a path's links.
constexpr int MAX_LINK_HOPS = 40;

// Makes the folder's entries (a rename into it, say) durable.
std::error_code sync_folder(const fs::path& folder) {
  const fs::path name = folder.empty() ? fs::path(".") : folder;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  // Some file systems cannot sync a folder and say so with EINVAL; nothing more can be done
  // there, and the file itself is already in place.
  if (::fsync(fd) != 0 && errno != EINVAL) ec = last_error();
  ::close(fd);
  return ec;
}

std::error_code write_all(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

#endif

}  // namespace

std::error_code resolve_links(fs::path& path) {
#ifdef ORVANTA_POSIX_FILES
  for (int hops = 0;; ++hops) {
    struct stat link_stat {};
    if (::lstat(path.c_str(), &link_stat) != 0) {
      // Nothing there (yet): this is the file a save creates.
      return errno == ENOENT ? std::error_code() : last_error();
    }
    if (!S_ISLNK(link_stat.st_mode)) return {};
    if (hops == MAX_LINK_HOPS)
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    std::string target(static_cast<std::size_t>(link_stat.st_size > 0 ? link_stat.st_size : 255),
                       '\0');
    for (;;) {
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) return last_error();
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      // The link grew since lstat: try again with more room.
      target.resize(target.size() * 2);
    }
    const fs::path next(target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
#else
  (void)path;
  return {};
#endif
}

std::error_code replace_file(const fs::path& link_or_file, const std::string& text,
                             bool owner_only) {
  fs::path target = link_or_file;
  if (const std::error_code ec = resolve_links(target)) return ec;

#ifdef ORVANTA_POSIX_FILES
  // Keep the permissions of the file being replaced; a new file gets the usual ones.
  struct stat old_stat {};
  const bool had_file = ::stat(target.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode);

  // The temporary file sits beside the target: a rename is atomic only within one folder.
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = target;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return last_error();
  }
  const auto fail = [&](std::error_code error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  if (owner_only) {
    if (::fchmod(fd, 0600) != 0) return fail(last_error());
  } else if (had_file && ::fchmod(fd, old_stat.st_mode & 07777) != 0) {
    return fail(last_error());
  }
  if (const std::error_code ec = write_all(fd, text)) return fail(ec);
  if (::fsync(fd) != 0) return fail(last_error());
  if (::close(fd) != 0) {
    const std::error_code error = last_error();
    ::unlink(temp.c_str());
    return error;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::error_code error = last_error();
    ::unlink(temp.c_str());
    return error;
  }
  return sync_folder(target.parent_path());
#else
  (void)owner_only;  // Windows keeps the folder's access rules
  fs::path temp = target;
  temp += ".tmp";
  {
    const auto stream_error = [] {
      return errno != 0 ? last_error() : std::make_error_code(std::errc::io_error);
    };
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return stream_error();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      const std::error_code error = stream_error();
      out.close();
      std::error_code ignored;
      fs::remove(temp, ignored);
      return error;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return ec;
#endif
}

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os.h"

#include <cerrno>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#endif
#endif

namespace orvanta::os {

// Implements the same set of file, calendar and thread calls twice, once on the Windows C runtime
// and Win32, once on POSIX; the preprocessor picks one. Failures come back as error codes of the
// generic category, so callers compare them alike on both. Most are read here from errno, which
// the next library call may overwrite, so this has to run directly after the call that failed. The
// thread functions report nothing: a refusal there changes only speed or a label.
std::error_code last_error() { return {errno, std::generic_category()}; }

#ifdef _WIN32

FileHandle open_file(const std::string& path, bool writable, std::error_code& ec) {
  FileHandle file = NO_FILE;
  // _sopen_s returns its error instead of leaving it to errno. Without _O_BINARY the runtime would
  // translate line ends and corrupt binary data.
  const errno_t e = _sopen_s(&file, path.c_str(), (writable ? _O_RDWR : _O_RDONLY) | _O_BINARY,
                             _SH_DENYNO, _S_IREAD | _S_IWRITE);
  ec = e ? std::error_code(e, std::generic_category()) : std::error_code{};
  return e ? NO_FILE : file;
}

// Seeks and then reads, so the file position ends up behind the bytes read; a later write_all on
// the same descriptor would go there.
bool read_at(FileHandle file, void* data, std::size_t size, std::int64_t offset) {
  if (_lseeki64(file, offset, SEEK_SET) != offset) return false;
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    // _read returns its count as an int, so one call asks for at most 1 GiB: 3 GiB go as three
    // pieces.
    const unsigned piece = size > 1u << 30 ? 1u << 30 : static_cast<unsigned>(size);
    const int n = _read(file, bytes, piece);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::error_code lock_file(FileHandle file, bool wait) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file));
  // The zeroed structure starts the range at offset 0, and the length of 2^64 - 1 bytes covers
  // whatever the file grows to.
  OVERLAPPED whole{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole)) return {};
  // Win32 calls report through GetLastError, not errno, so last_error would return something stale
  // here. Only "another has it" is told apart; the rest become an I/O error.
  if (GetLastError() == ERROR_LOCK_VIOLATION)
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  return std::make_error_code(std::errc::io_error);
}

// NTFS journals its folders: a rename is on the disk once the call returns.
std::error_code sync_folder(const std::string&) { return {}; }

std::tm utc_calendar(std::time_t seconds) {
  std::tm utc{};
  gmtime_s(&utc, &seconds);
  return utc;
}

// Taken by value, because _mkgmtime normalizes the fields of the structure it is given.
std::time_t from_utc_calendar(std::tm utc) { return _mkgmtime(&utc); }

FileHandle create_new_file(const std::string& path, std::error_code& ec) {
  FileHandle file = NO_FILE;
  // _O_EXCL makes the check for an existing file and its creation one step. _SH_DENYWR lets others
  // read the file while it grows, but not open it for writing.
  const errno_t e = _sopen_s(&file, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                             _SH_DENYWR, _S_IREAD | _S_IWRITE);
  ec = e ? std::error_code(e, std::generic_category()) : std::error_code{};
  return e ? NO_FILE : file;
}

std::error_code write_all(FileHandle file, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const unsigned piece = size > 1u << 30 ? 1u << 30 : static_cast<unsigned>(size);
    const int n = _write(file, bytes, piece);
    if (n < 0) return last_error();
    // Nothing written and no error would otherwise repeat this loop forever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::int64_t seek(FileHandle file, std::int64_t offset, int whence, std::error_code& ec) {
  // The 64-bit call is needed because long, which plain _lseek uses, has 32 bits on Windows and
  // ends at 2 GiB.
  const std::int64_t at = _lseeki64(file, offset, whence);
  ec = at < 0 ? last_error() : std::error_code{};
  return at;
}

std::int64_t file_size(FileHandle file, std::error_code& ec) {
  struct _stat64 st {};
  if (_fstat64(file, &st) != 0) {
    ec = last_error();
    return -1;
  }
  ec.clear();
  return st.st_size;
}

// A file open here cannot be renamed or removed (it is not opened for sharing deletion), so
// the name still leads to it.
bool is_named(FileHandle, const std::string&) { return true; }

// Windows refuses to remove a folder that holds an open file, and a disk pulled out from under
// one fails its writes: nothing need be compared.
std::optional<FileId> identify(FileHandle) { return std::nullopt; }

std::optional<FileId> identify(const std::string&, std::error_code& ec) {
  ec.clear();
  return std::nullopt;
}

std::error_code sync_data(FileHandle file) {
  return _commit(file) == 0 ? std::error_code{} : last_error();
}

std::error_code truncate_file(FileHandle file, std::int64_t length) {
  // Returns its error directly, as _sopen_s does, so errno is not consulted.
  const errno_t e = _chsize_s(file, length);
  return e ? std::error_code(e, std::generic_category()) : std::error_code{};
}

std::error_code close_file(FileHandle file) {
  return _close(file) == 0 ? std::error_code{} : last_error();
}

std::error_code remove_file(const std::string& path) {
  return _unlink(path.c_str()) == 0 ? std::error_code{} : last_error();
}

void name_this_thread(const std::string& name) {
  // Windows 10 1607 and later; looked up so that older systems still run the program.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // kernel32.dll is loaded in every Windows process, so its handle can be had without loading the
  // library or releasing it afterwards.
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
  if (!found) return;
  const std::wstring wide(name.begin(), name.end());  // our names are ASCII
  reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found))(GetCurrentThread(),
                                                                   wide.c_str());
}

void mark_this_thread_batch() {}

void lower_this_thread_priority(int niceness) {
  if (niceness <= 0) return;
  SetThreadPriority(GetCurrentThread(),
                    niceness >= 10 ? THREAD_PRIORITY_LOWEST : THREAD_PRIORITY_BELOW_NORMAL);
}

#else

FileHandle open_file(const std::string& path, bool writable, std::error_code& ec) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec; one that inherited it would
  // also hold a lock taken by lock_file. Without O_CREAT, a missing file is an error.
  const FileHandle file = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  ec = file < 0 ? last_error() : std::error_code{};
  return file;
}

bool read_at(FileHandle file, void* data, std::size_t size, std::int64_t offset) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    // pread leaves the file position alone but may return less than asked: if 4 of 10 bytes
    // arrive, the next turn reads 6 from offset + 4.
    const ssize_t n = ::pread(file, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// flock ties the lock to this opening of the file, so a second open_file of the same path
// conflicts with it even within this process.
std::error_code lock_file(FileHandle file, bool wait) {
  while (::flock(file, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EWOULDBLOCK)
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    // A signal may interrupt the wait; the loop then asks again.
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code sync_folder(const std::string& path) {
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return last_error();
  // The reason is taken before the folder is closed, since close may change errno.
  const std::error_code ec = ::fsync(folder) == 0 ? std::error_code{} : last_error();
  ::close(folder);
  return ec;
}

std::tm utc_calendar(std::time_t seconds) {
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return utc;
}

// timegm reads the fields as UTC, where mktime would apply the local time zone.
std::time_t from_utc_calendar(std::tm utc) { return ::timegm(&utc); }

FileHandle create_new_file(const std::string& path, std::error_code& ec) {
  // O_EXCL also refuses a symbolic link at `path`, even one that leads nowhere. The umask may
  // narrow the mode 0644 further.
  const FileHandle file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ec = file < 0 ? last_error() : std::error_code{};
  return file;
}

std::error_code write_all(FileHandle file, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // May accept only part. If 60 of 100 bytes fit, the next turn tries the other 40 and gets the
    // reason; the 60 stay in the file, and the caller is not told how many there were.
    const ssize_t n = ::write(file, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::int64_t seek(FileHandle file, std::int64_t offset, int whence, std::error_code& ec) {
  const off_t at = ::lseek(file, static_cast<off_t>(offset), whence);
  ec = at < 0 ? last_error() : std::error_code{};
  return at;
}

std::int64_t file_size(FileHandle file, std::error_code& ec) {
  struct stat st {};
  if (::fstat(file, &st) != 0) {
    ec = last_error();
    return -1;
  }
  ec.clear();
  return st.st_size;
}

// Inode numbers repeat from disk to disk, so the device must match too. lstat does not follow
// links: a symbolic link now at `path` counts as another file. If either lookup fails, the answer
// is false.
bool is_named(FileHandle file, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(file, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

namespace {
FileId id_of(const struct stat& st) {
  // The widths and signs of these fields differ between systems, hence the casts.
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::uint64_t>(st.st_nlink)};
}
}  // namespace

std::optional<FileId> identify(FileHandle file) {
  struct stat st {};
  if (::fstat(file, &st) != 0) return std::nullopt;
  return id_of(st);
}

std::optional<FileId> identify(const std::string& path, std::error_code& ec) {
  struct stat st {};
  // stat follows links, unlike the lstat in is_named, so this describes the target.
  if (::stat(path.c_str(), &st) != 0) {
    ec = last_error();
    return std::nullopt;
  }
  ec.clear();
  return id_of(st);
}

std::error_code sync_data(FileHandle file) {
#ifdef __APPLE__
  const int done = ::fsync(file);
#else
  // Leaves out metadata such as the modification time, but writes what is needed to read the data
  // back, a changed size included.
  const int done = ::fdatasync(file);
#endif
  return done == 0 ? std::error_code{} : last_error();
}

std::error_code truncate_file(FileHandle file, std::int64_t length) {
  // A length beyond the present end makes the file longer, filled with zero bytes.
  return ::ftruncate(file, static_cast<off_t>(length)) == 0 ? std::error_code{} : last_error();
}

std::error_code close_file(FileHandle file) {
  // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
  // a file another thread has just opened.
  return ::close(file) == 0 ? std::error_code{} : last_error();
}

std::error_code remove_file(const std::string& path) {
  // Removes only the name; descriptors still open on the file go on working until they are closed.
  return ::unlink(path.c_str()) == 0 ? std::error_code{} : last_error();
}

void name_this_thread(const std::string& name) {
#if defined(__linux__)
  // Linux refuses a longer name outright instead of cutting it, so it is cut here to 15 bytes,
  // which with the final zero fill the 16 it allows.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#elif defined(__APPLE__)
  pthread_setname_np(name.c_str());
#else
  (void)name;
#endif
}

void mark_this_thread_batch() {
#if defined(__linux__)
  // Allowed without privileges, and harmless to ignore where the system refuses it.
  const sched_param normal{};
  // SCHED_BATCH accepts only a static priority of 0, which the zeroed parameter gives.
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
#endif
}

void lower_this_thread_priority(int niceness) {
#if defined(__linux__)
  // Linux keeps a nice value per thread: set on the thread's own id, it leaves the others
  // alone. Raising it needs no privileges; a refusal leaves the thread as it was.
  if (niceness <= 0) return;
  // Sets the value rather than adding to it: two calls with 10 leave the thread at 10, not 20.
  setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), niceness);
#else
  (void)niceness;
#endif
}

#endif

}  // namespace orvanta::os

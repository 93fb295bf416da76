// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The few operating-system calls the program makes beyond the standard library: files written
// by descriptor (so that a fragment can be forced to the disk and a cut-off one cut away), and
// the name and priority of a thread. POSIX systems and Windows each have a branch in os.cpp.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

namespace orvanta::os {

// errno, as the reason of the call that just failed.
std::error_code last_error();

// A C runtime file descriptor, -1 for none.
using FileHandle = int;
constexpr FileHandle NO_FILE = -1;

// Opens an existing file, for reading and writing or for reading only.
FileHandle open_file(const std::string& path, bool writable, std::error_code& ec);
// Creates `path` for writing; fails with "file exists" rather than touch an existing file.
FileHandle create_new_file(const std::string& path, std::error_code& ec);
// Writes all `size` bytes, or fails with the system's reason (EIO for a write of nothing).
std::error_code write_all(FileHandle file, const void* data, std::size_t size);
// Reads exactly `size` bytes from `offset` on; false at the file's end or on an error.
bool read_at(FileHandle file, void* data, std::size_t size, std::int64_t offset);
// Moves the file position as lseek(2) does (`whence` is SEEK_SET, SEEK_CUR or SEEK_END);
// -1 with `ec` set on failure.
std::int64_t seek(FileHandle file, std::int64_t offset, int whence, std::error_code& ec);
std::int64_t file_size(FileHandle file, std::error_code& ec);
// Whether `path` still names the open file (it was not renamed away and replaced).
bool is_named(FileHandle file, const std::string& path);

// What a file or folder is, whatever its name: the disk it lives on, its number on that disk,
// and how many names it has.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
};
// The open file's; none where the system cannot say (Windows).
std::optional<FileId> identify(FileHandle file);
// What `path` leads to, following links; none, with `ec` set, when it leads nowhere, and none
// with `ec` clear where the system cannot say (Windows).
std::optional<FileId> identify(const std::string& path, std::error_code& ec);
// Forces the file's data to the disk.
std::error_code sync_data(FileHandle file);
// Takes the file's exclusive advisory lock, held until the file is closed; waits for it, or
// with `wait` false fails at once with resource_unavailable_try_again while another has it.
std::error_code lock_file(FileHandle file, bool wait);
// Forces a folder's entries (a rename in it) to the disk, where the system allows it.
std::error_code sync_folder(const std::string& path);
std::error_code truncate_file(FileHandle file, std::int64_t length);
std::error_code close_file(FileHandle file);
// Removes the name `path`; the system's reason when it cannot.
std::error_code remove_file(const std::string& path);

// The calendar time in UTC of `seconds` since 1970, and back; -1 for a time the system cannot
// represent.
std::tm utc_calendar(std::time_t seconds);
std::time_t from_utc_calendar(std::tm utc);

// Names the calling thread for `top -H`, debuggers and profilers; long names are cut to
// what the system keeps (15 bytes on Linux).
void name_this_thread(const std::string& name);

// Tells the scheduler that the calling thread does throughput work (encoding): it keeps its
// full share of the processor, but its wake-ups do not preempt other threads, so the
// window's thread answers sooner when the machine is full. Linux only (SCHED_BATCH);
// elsewhere nothing changes.
void mark_this_thread_batch();

// Lowers the calling thread's priority, and its alone, to `niceness` (1 to 19, as nice(1)),
// for work that may take as long as it likes while the cameras and the window may not.
// Linux: the thread's nice value; Windows: below normal, or lowest from 10 on; elsewhere
// nothing changes.
void lower_this_thread_priority(int niceness);

}  // namespace orvanta::os

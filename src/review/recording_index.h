// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What Review read of each recording of a folder, kept in a small file beside the folder, so
// that a month of recordings opens without opening each of its files again. The index is
// never trusted over the files: an entry stands for a file only while that file has the same
// name, size and modification time; every other file is read again, entries of files gone
// are dropped, and the index is written anew. Unreadable files are not kept (one may be a
// chunk being written). Losing the index costs time, never footage.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "review/recording_files.h"

namespace orvanta {

// The index of folder `dir`, beside it: index_path("/data/recordings") =>
// "/data/recordings.review-index".
std::string index_path(const std::string& dir);

// One file as the index knows it: what probe_recording said, and the size and modification
// time it had then.
struct IndexEntry {
  RecordingFile file;  // path: the file's name alone
  std::uint64_t bytes = 0;
  std::int64_t modified_ns = 0;
};

// The entries of an index file by file name; none for a file that is missing, of another
// version or damaged (a line that does not read ends the reading: the rest is read again).
std::map<std::string, IndexEntry> read_index(const std::string& path);
// Writes `entries` to `path` through a temporary file renamed over it; false when it cannot.
bool write_index(const std::string& path, const std::vector<IndexEntry>& entries);

// How a folder was read: files taken from the index and files opened.
struct IndexedReading {
  std::vector<RecordingFile> files;
  std::size_t from_index = 0;
  std::size_t probed = 0;
  bool index_written = false;
};

// Every chunk file directly inside `dir`, as probe_folder reads them, each taken from the
// folder's index where the index still stands for it and probed otherwise; the index is
// written again when anything changed. Stops early (writing nothing) when `abort` turns true;
// counts each file looked at in `progress`.
IndexedReading read_indexed_folder(const std::string& dir, const std::atomic<bool>* abort = nullptr,
                                   std::atomic<std::uint64_t>* progress = nullptr);

}  // namespace orvanta

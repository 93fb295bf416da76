// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Turning a finished fragmented recording into a plain MP4 with its index (moov) in front,
// which every player seeks in and shows the length of. The samples of every fragment that
// makes sense (mp4_fragments.h) are copied into a hidden sibling that is synced and then
// renamed over the original, so a crash at any moment leaves either the fragmented original
// or the plain file, never less; and the plain file never holds less than a player reads from
// the original, or the original stays as it is.
//
// Who may touch a file: its writer holds an exclusive flock on it while it writes, and the
// rewrite takes the same lock without waiting before it reads anything. A file locked by this
// or any other running copy of the program is therefore left alone. The rewrite holds the
// same lock on the hidden sibling while it writes it, so that a sibling nobody holds is a
// leftover of a rewrite a crash interrupted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

namespace orvanta {

// What the top-level boxes of an MP4 file say about it.
struct Mp4Layout {
  bool readable = false;  // begins with ftyp and holds a moov; every box size makes sense
  bool fragmented = false;
  bool moov_before_mdat = false;
  int fragments = 0;            // whole moof + mdat pairs
  std::uint64_t size = 0;       // bytes in the file
  std::uint64_t whole_end = 0;  // end of the last whole box that leaves the file playable
};

// Reads the boxes of `path`; nothing sets readable for a file that cannot be opened.
Mp4Layout read_mp4_layout(const std::string& path);

// part_file_name("rec/cam0_20261215_101500.mp4") => "rec/.cam0_20261215_101500.mp4.part"
std::string part_file_name(const std::string& path);

enum class FinaliseOutcome {
  Finalised,     // rewritten as a plain MP4 with every whole frame it held
  AlreadyPlain,  // nothing to do
  Busy,          // another writer or finaliser holds the file
  Empty,         // fragmented, but not one whole frame in it
  Unreadable,    // cannot be opened or is not an MP4 we can read; left as it is
  Uncertain,     // damaged, and a player reads frames the rewrite would not keep; left as it is
  Aborted,       // stopped by the caller; the original is untouched
  Failed,        // the rewrite failed (disk full, say); the original is untouched
};

struct FinaliseResult {
  FinaliseOutcome outcome = FinaliseOutcome::Failed;
  std::error_code error;
  int frames = 0;        // whole frames found in the original
  double seconds = 0;    // where the last of them ends in the video (Finalised)
  bool cut = false;      // the file ended inside a fragment; that fragment's whole frames are kept
  bool damaged = false;  // bytes that made no sense were stepped over
};

// Why a file was not finished, in the user's words, for "could not finish NAME: " ("disk
// full", "damaged"); "" for an outcome that is no failure, and for a file that is gone.
std::string unfinished_reason(const FinaliseResult& result);

struct FinaliseOptions {
  // Checked between packets: when it turns true the rewrite stops and leaves the original.
  const std::atomic<bool>* abort = nullptr;
  // An Empty file is removed (the repair pass's choice; the writer does the same on close).
  bool remove_empty = false;
  // Runs after the rewritten file is synced, just before the rename (tests crash here).
  std::function<void()> before_rename;
};

FinaliseResult finalise_file(const std::string& path, const FinaliseOptions& options = {});

enum class FileRemoval {
  Removed,
  Busy,    // a writer or a rewrite, of this or another running copy, holds it
  Gone,    // no such file (any more), or the name now stands for another file or a link
  Failed,  // the system refused (a read-only folder, say)
};
// Removes the file at `path` unless anyone holds its lock, taking the lock itself first so
// that no writer or rewrite can begin on it meanwhile. `bytes`, if given, is set to what the
// file held; `error` to the system's reason when it Failed.
FileRemoval remove_unheld_file(const std::string& path, std::uint64_t* bytes = nullptr,
                               std::error_code* error = nullptr);
// Removes `part`, the hidden sibling a rewrite writes, unless a rewrite holds it.
FileRemoval remove_leftover_part(const std::string& part);

}  // namespace orvanta

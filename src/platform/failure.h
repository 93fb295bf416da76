// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What went wrong, kept as it was found (what failed, the system's reason, the file or folder
// it concerns) until a face shows it; failure_text is the one place it becomes words. Success
// is no failure at all (std::optional<Failure> left empty), never an empty message.

#include <string>
#include <system_error>

namespace orvanta {

enum class FailureKind {
  System,          // the system's reason alone: "disk full"
  DiskAlmostFull,  // below the free space margin no chunk is begun: "disk almost full"
  Codec,           // subject: the codec asked for: "codec XVID not supported"
  RecordFolder,    // subject: the recordings folder, in full:
                   // "Cannot record: folder \"/data/rec\" could not be created"
  MakeFolder,      // subject: the folder: "cannot make /out: not a directory"
  Write,           // subject: the file or folder: "cannot write /out/x.mp4: disk full";
                   // without a reason, the finishing rewrite failed: "…: rewrite failed"
  OutOfMemory,     // "out of memory"
  NoPicture,       // a snapshot of an empty picture: "no picture to save"
  NoPictureYet,    // a snapshot before the first frame: "no picture yet"
  NotEncoded,      // "the picture could not be encoded"
  TooMany,         // the snapshot queue is full: "too many at once"
  NoRecording,     // "no recording at this moment"
  NoSignal,        // "no signal at this moment"
  Unreadable,      // subject: the file's name: "cannot read cam0_20261215_101500.mp4"
  Refused,         // subject: why the request cannot be carried out, in the words of what
                   // checked it: "Choose at least one camera"
};

struct Failure {
  FailureKind kind = FailureKind::System;
  std::error_code reason;  // the system's, where there is one
  std::string subject;     // the path, codec or words the kind names
  bool operator==(const Failure& o) const {
    return kind == o.kind && reason == o.reason && subject == o.subject;
  }
  bool operator!=(const Failure& o) const { return !(*this == o); }
};

// The short reason a user reads after "Recording failed: ".
// failure_text(ENOSPC) => "disk full"; failure_text(EACCES) => "permission denied"; a reason
// without words of its own => "error 5"; no reason at all => "unknown failure".
std::string failure_text(std::error_code ec);

// The words of `failure`, as the comments of FailureKind show them; never empty.
// failure_text({FailureKind::Write, ENOSPC, "/out/a.mp4"}) => "cannot write /out/a.mp4: disk full"
std::string failure_text(const Failure& failure);

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Sessions from a folder's files, and where on a session's timeline each camera's files lie.
// Pure functions: the files are probed elsewhere (probe_recording), off the GUI thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "review/recording_files.h"

namespace orvanta {

// Files that start within this long of the end of the files before them belong to the same
// session: a chunk begins where the one before ended, a new session after a pause. Files that
// say when their session began are also apart when that began more than this long after the
// session they would join began, and once that session had ended: sessions recorded back to
// back (continuously) stay apart.
constexpr std::int64_t SESSION_GAP_MS = 3000;

// A camera's last picture stays up this long after its file ends: between chunks, the next
// frame (the next file's first) may come up to a camera frame later.
constexpr std::int64_t HOLD_LAST_FRAME_MS = 1000;

// Where a track of a session comes from: one camera of one of the folders reviewed.
struct Track {
  int folder = 0;           // 0: the recordings folder; 1, 2, ...: the folders added in Review
  int cam = 0;              // the camera's device number, as its files' names say
  std::string folder_name;  // what its folder is called on screen: "garage"
};

// One recorded session inside a Session that joins several (the whole timeline of a folder):
// its own start and end, and its files, files[first_file] up to before files[end_file].
struct SessionPart {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::size_t first_file = 0;
  std::size_t end_file = 0;
  std::int64_t reach_ms = 0;  // the latest end of this part and of every one before it
};

struct Session {
  std::int64_t start_ms = 0;  // the first frame of any camera
  std::int64_t tag_ms = 0;    // when it began, as its first file that says so says; 0: none
  std::int64_t end_ms = 0;    // the last frame's end of any camera
  // Its tracks, sorted, each one camera's files (RecordingFile::cam holds the track): a
  // camera's device number, unless `tracks` says otherwise.
  std::vector<int> cams;
  // Each track's caption, from its first file that says one; tracks without are missing.
  // Cameras of another folder always have one, labelled with their folder: "garage · Door".
  std::map<int, std::string> captions;
  // Where each track comes from, in a session that holds another folder's files; empty: every
  // track is the recordings folder's camera of that number.
  std::map<int, Track> tracks;
  std::uint64_t bytes = 0;
  std::vector<RecordingFile> files;  // by start, then camera (in a joined one: part by part)
  // The sessions it joins, by start, when it is a whole timeline (recorded_timeline.h); empty:
  // it is one session. Between parts is nothing: a moment no part covers has no file.
  std::vector<SessionPart> parts;
  std::int64_t length_ms() const { return end_ms - start_ms; }
};

// Sessions, oldest first. A file that could not be read still belongs to the session of its
// name's time (with no length), so that the review can say so on its camera.
std::vector<Session> group_sessions(std::vector<RecordingFile> files,
                                    std::int64_t gap_ms = SESSION_GAP_MS);

// The sessions of one folder (group_sessions of its files), and its name on screen.
struct FolderSessions {
  std::string name;
  std::vector<Session> sessions;
};

// Several folders on one timeline, oldest first: sessions of different folders that overlap in
// time are one session (and so are sessions joined through another folder's). In a session
// that holds another folder's files, every camera is a track of its own, labelled with its
// folder ("garage · Door", "garage · Cam 2"); the recordings folder's (`folders[0]`) cameras
// keep their device numbers as tracks, the others' follow. A session of the recordings folder
// alone stays as group_sessions made it.
std::vector<Session> merge_folders(const std::vector<FolderSessions>& folders);

// Where track `track` of the session comes from.
Track track_of(const Session& session, int track);

// Names for folders on screen, by position: each folder's own name, with as many folders
// above it as make it unlike the others'. folder_names({"/a/rec", "/b/rec", "/m/garage"})
// => {"a/rec", "b/rec", "garage"}.
std::vector<std::string> folder_names(const std::vector<std::string>& paths);

// Where a camera is at a moment of the session's timeline.
struct Position {
  int file = -1;               // index into Session::files; -1: that camera has no file then
  std::int64_t offset_ms = 0;  // into that file
};

// locate(session, 0, t) => the camera-0 file that plays at wall-clock time t, and how far in.
// A moment within HOLD_LAST_FRAME_MS after a file's end stays on its last frame, and so does
// every moment up to the session's end after a camera's last file that ends within
// SESSION_GAP_MS of it (the camera stopped with the others); a moment further from every file
// of the camera has no file.
// In a session of parts, the part playing at `t_ms` (part_at) stands for the session.
Position locate(const Session& session, int cam, std::int64_t t_ms);

// The part of a joined session playing at `t_ms`: of those from whose start to whose end
// (included) it lies, the one that began last (after a clock put back, footage recorded later
// under times already passed); -1 between parts, and for a session without parts.
int part_at(const Session& session, std::int64_t t_ms);

// The moment `t_ms` rounded down to a whole frame of `fps` counted from `start_ms`, the
// session's start: frame_floor(10000, 10049, 20) => 10000.
std::int64_t frame_floor(std::int64_t start_ms, std::int64_t t_ms, int fps);

}  // namespace orvanta

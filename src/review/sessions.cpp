// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/sessions.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <set>
#include <tuple>

#include "chunk_files/chunk_names.h"

namespace orvanta {

std::vector<Session> group_sessions(std::vector<RecordingFile> files, std::int64_t gap_ms) {
  std::sort(files.begin(), files.end(), [](const RecordingFile& a, const RecordingFile& b) {
    return std::tie(a.start_ms, a.cam, a.path) < std::tie(b.start_ms, b.cam, b.path);
  });
  std::vector<Session> sessions;
  for (RecordingFile& file : files) {
    // A session that began where the one before had ended (recorded continuously). Cameras
    // started together say times a slot apart; one started later, while the others still
    // record, joins their session.
    const bool next_session = !sessions.empty() && file.session_ms > 0 &&
                              sessions.back().tag_ms > 0 &&
                              file.session_ms > sessions.back().tag_ms + gap_ms &&
                              sessions.back().end_ms <= file.session_ms + gap_ms;
    if (sessions.empty() || file.start_ms > sessions.back().end_ms + gap_ms || next_session) {
      Session next;
      next.start_ms = file.start_ms;
      next.end_ms = file.end_ms();
      sessions.push_back(next);
    }
    Session& session = sessions.back();
    if (session.tag_ms == 0) session.tag_ms = file.session_ms;
    session.end_ms = std::max(session.end_ms, file.end_ms());
    session.bytes += file.bytes;
    if (!file.caption.empty()) session.captions.emplace(file.cam, file.caption);
    if (!std::binary_search(session.cams.begin(), session.cams.end(), file.cam))
      session.cams.insert(std::upper_bound(session.cams.begin(), session.cams.end(), file.cam),
                          file.cam);
    session.files.push_back(std::move(file));
  }
  return sessions;
}

namespace {

// "garage · Door": the middle dot in UTF-8.
constexpr const char* kFolderSeparator = " \xC2\xB7 ";

struct FolderSession {
  int folder;
  const Session* session;
};

// One session of the sessions of several folders that overlap.
Session merged(const std::vector<FolderSession>& parts,
               const std::vector<FolderSessions>& folders) {
  Session out;
  out.start_ms = parts.front().session->start_ms;
  out.end_ms = parts.front().session->end_ms;
  // The recordings folder's cameras keep their numbers: its tiles look as they always did.
  int next_track = 0;
  for (const FolderSession& part : parts) {
    if (part.folder == 0 && !part.session->cams.empty())
      next_track = std::max(next_track, part.session->cams.back() + 1);
  }
  std::map<std::pair<int, int>, int> track_of_camera;  // (folder, cam) -> track
  std::set<std::pair<int, int>> cameras;
  for (const FolderSession& part : parts) {
    for (int cam : part.session->cams) cameras.emplace(part.folder, cam);
  }
  for (const auto& camera : cameras) {
    const int track = camera.first == 0 ? camera.second : next_track++;
    track_of_camera[camera] = track;
    out.tracks[track] =
        Track{camera.first, camera.second, folders[static_cast<size_t>(camera.first)].name};
    out.cams.push_back(track);
  }
  std::sort(out.cams.begin(), out.cams.end());
  for (const FolderSession& part : parts) {
    const Session& session = *part.session;
    out.start_ms = std::min(out.start_ms, session.start_ms);
    out.end_ms = std::max(out.end_ms, session.end_ms);
    if (out.tag_ms == 0) out.tag_ms = session.tag_ms;
    out.bytes += session.bytes;
    for (const auto& [cam, caption] : session.captions)
      out.captions.emplace(track_of_camera[{part.folder, cam}], caption);
    for (RecordingFile file : session.files) {
      file.cam = track_of_camera[{part.folder, file.cam}];
      out.files.push_back(std::move(file));
    }
  }
  for (const auto& [track, from] : out.tracks) {
    const auto caption = out.captions.find(track);
    const std::string said =
        caption != out.captions.end() ? caption->second : fallback_caption(from.cam);
    out.captions[track] = from.folder_name + kFolderSeparator + said;
  }
  std::sort(out.files.begin(), out.files.end(), [](const RecordingFile& a, const RecordingFile& b) {
    return std::tie(a.start_ms, a.cam, a.path) < std::tie(b.start_ms, b.cam, b.path);
  });
  return out;
}

}  // namespace

std::vector<Session> merge_folders(const std::vector<FolderSessions>& folders) {
  std::vector<FolderSession> all;
  for (size_t f = 0; f < folders.size(); ++f) {
    for (const Session& session : folders[f].sessions)
      all.push_back({static_cast<int>(f), &session});
  }
  std::sort(all.begin(), all.end(), [](const FolderSession& a, const FolderSession& b) {
    return std::tie(a.session->start_ms, a.folder) < std::tie(b.session->start_ms, b.folder);
  });
  // Sessions of two folders that overlap are one; a folder's own sessions are joined only
  // through another's (back to back, they may overlap by a slot).
  std::vector<size_t> group(all.size());
  std::iota(group.begin(), group.end(), 0);
  const auto root = [&](size_t i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (all[j].folder == all[i].folder) continue;
      if (all[j].session->end_ms > all[i].session->start_ms) {
        const size_t a = root(i), b = root(j);
        group[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::map<size_t, std::vector<FolderSession>> groups;  // by the first member, oldest first
  for (size_t i = 0; i < all.size(); ++i) groups[root(i)].push_back(all[i]);
  std::vector<Session> out;
  for (const auto& [first, parts] : groups) {
    const bool recordings_alone = std::all_of(parts.begin(), parts.end(),
                                              [](const FolderSession& p) { return p.folder == 0; });
    out.push_back(recordings_alone ? *parts.front().session : merged(parts, folders));
  }
  return out;
}

Track track_of(const Session& session, int track) {
  const auto it = session.tracks.find(track);
  return it != session.tracks.end() ? it->second : Track{0, track, ""};
}

std::vector<std::string> folder_names(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  // Each path's parts, last first, without the empty part of a trailing separator.
  std::vector<std::vector<std::string>> parts;
  for (const std::string& path : paths) {
    std::vector<std::string> names;
    for (const fs::path& part : fs::path(path).lexically_normal()) {
      if (!part.empty() && part != "/") names.insert(names.begin(), part.string());
    }
    if (names.empty()) names.push_back(path);
    parts.push_back(std::move(names));
  }
  const auto name = [&](size_t i, size_t depth) {
    std::string out;
    for (size_t d = std::min(depth, parts[i].size()); d-- > 0;)
      out += (out.empty() ? "" : "/") + parts[i][d];
    return out;
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    size_t depth = 1;
    for (;;) {
      bool clash = false;
      for (size_t j = 0; j < parts.size() && !clash; ++j)
        clash = j != i && name(j, depth) == name(i, depth);
      if (!clash || depth >= parts[i].size()) break;
      ++depth;
    }
    out.push_back(name(i, depth));
  }
  return out;
}

namespace {

// Files [begin, end) of a session (or of one of its parts) that ends at `end_ms`.
struct FileRange {
  const std::vector<RecordingFile>& files;
  std::size_t begin;
  std::size_t end;
  std::int64_t end_ms;
};

// Whether file `i` is its camera's last in the range and ends within SESSION_GAP_MS of the
// range's end: the gap that makes two files one session makes two endings one stop.
bool ends_with_the_session(const FileRange& range, size_t i) {
  const RecordingFile& last = range.files[i];
  if (range.end_ms - last.end_ms() > SESSION_GAP_MS) return false;
  for (size_t j = range.begin; j < range.end; ++j) {
    const RecordingFile& file = range.files[j];
    if (file.cam == last.cam && file.start_ms > last.start_ms) return false;
  }
  return true;
}

Position locate_in(const FileRange& range, int cam, std::int64_t t_ms) {
  const std::vector<RecordingFile>& files = range.files;
  Position found;
  for (size_t i = range.begin; i < range.end; ++i) {
    const RecordingFile& file = files[i];
    if (file.cam != cam) continue;
    // An unreadable file has no known length: it stands for its camera until the next file.
    const bool covers =
        file.readable ? t_ms >= file.start_ms && t_ms < file.end_ms() : t_ms >= file.start_ms;
    if (covers) {
      found.file = static_cast<int>(i);
      found.offset_ms = t_ms - file.start_ms;
    }
  }
  if (found.file < 0) {
    // Between two chunks (the camera's next frame came a little after the chunk's end) the
    // last picture stays up: chunk boundaries do not show. So it does at the session's end
    // for a camera that stopped with the others but whose file ends a little earlier.
    for (size_t i = range.begin; i < range.end; ++i) {
      const RecordingFile& file = files[i];
      if (file.cam != cam || !file.readable || file.duration_ms <= 0 || t_ms < file.end_ms())
        continue;
      std::int64_t hold_end = file.end_ms() + HOLD_LAST_FRAME_MS;
      if (t_ms >= hold_end && ends_with_the_session(range, i))
        hold_end = std::max(hold_end, range.end_ms + 1);
      if (t_ms < hold_end) {
        found.file = static_cast<int>(i);
        found.offset_ms = file.duration_ms - 1;
      }
    }
    return found;
  }
  // A later readable file of the camera ends an unreadable one's stretch.
  const RecordingFile& covering = files[static_cast<size_t>(found.file)];
  if (!covering.readable) {
    for (size_t i = range.begin; i < range.end; ++i) {
      const RecordingFile& file = files[i];
      if (file.cam == cam && file.start_ms > covering.start_ms && file.start_ms <= t_ms)
        return Position{};
    }
  }
  return found;
}

}  // namespace

int part_at(const Session& session, std::int64_t t_ms) {
  const std::vector<SessionPart>& parts = session.parts;
  // The parts that began by t_ms, latest first, until none before reaches as far as t_ms.
  auto it = std::upper_bound(parts.begin(), parts.end(), t_ms,
                             [](std::int64_t t, const SessionPart& p) { return t < p.start_ms; });
  while (it != parts.begin()) {
    --it;
    if (it->reach_ms < t_ms) break;
    if (it->end_ms >= t_ms) return static_cast<int>(it - parts.begin());
  }
  return -1;
}

Position locate(const Session& session, int cam, std::int64_t t_ms) {
  if (session.parts.empty())
    return locate_in({session.files, 0, session.files.size(), session.end_ms}, cam, t_ms);
  const int part = part_at(session, t_ms);
  if (part < 0) return Position{};
  const SessionPart& p = session.parts[static_cast<size_t>(part)];
  return locate_in({session.files, p.first_file, p.end_file, p.end_ms}, cam, t_ms);
}

std::int64_t frame_floor(std::int64_t start_ms, std::int64_t t_ms, int fps) {
  const std::int64_t since = t_ms - start_ms;
  const std::int64_t frame = since >= 0 ? since * fps / 1000 : -((-since * fps + 999) / 1000);
  return start_ms + (frame * 1000 + fps - 1) / fps;
}

}  // namespace orvanta

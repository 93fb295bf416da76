#include "review/sessions.h"

#include <algorithm>
#include <tuple>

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

// Whether file `i` is its camera's last in the session and ends within SESSION_GAP_MS of the
// session's end: the gap that makes two files one session makes two endings one stop.
bool ends_with_the_session(const Session& session, size_t i) {
  const RecordingFile& last = session.files[i];
  if (session.end_ms - last.end_ms() > SESSION_GAP_MS) return false;
  for (const RecordingFile& file : session.files) {
    if (file.cam == last.cam && file.start_ms > last.start_ms) return false;
  }
  return true;
}

}  // namespace

Position locate(const Session& session, int cam, std::int64_t t_ms) {
  Position found;
  for (size_t i = 0; i < session.files.size(); ++i) {
    const RecordingFile& file = session.files[i];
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
    for (size_t i = 0; i < session.files.size(); ++i) {
      const RecordingFile& file = session.files[i];
      if (file.cam != cam || !file.readable || file.duration_ms <= 0) continue;
      std::int64_t hold_end = file.end_ms() + HOLD_LAST_FRAME_MS;
      if (ends_with_the_session(session, i)) hold_end = std::max(hold_end, session.end_ms + 1);
      if (t_ms >= file.end_ms() && t_ms < hold_end) {
        found.file = static_cast<int>(i);
        found.offset_ms = file.duration_ms - 1;
      }
    }
    return found;
  }
  // A later readable file of the camera ends an unreadable one's stretch.
  if (found.file >= 0 && !session.files[found.file].readable) {
    for (const RecordingFile& file : session.files) {
      if (file.cam == cam && file.start_ms > session.files[found.file].start_ms &&
          file.start_ms <= t_ms)
        return Position{};
    }
  }
  return found;
}

std::int64_t frame_floor(std::int64_t start_ms, std::int64_t t_ms, int fps) {
  const std::int64_t since = t_ms - start_ms;
  const std::int64_t frame = since >= 0 ? since * fps / 1000 : -((-since * fps + 999) / 1000);
  return start_ms + (frame * 1000 + fps - 1) / fps;
}

}  // namespace orvanta

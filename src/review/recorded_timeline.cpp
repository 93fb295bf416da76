// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/recorded_timeline.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "chunk_files/chunk_names.h"

namespace orvanta {

// Works in two passes: the first collects every camera and gives it a track, the second appends
// each session's files and captions under those tracks. The numbers must be settled before any
// file is renumbered, since a later session may bring in a camera that shifts them.
Session whole_timeline(const std::vector<Session>& sessions) {
  std::vector<const Session*> order;
  for (const Session& session : sessions) order.push_back(&session);
  std::stable_sort(order.begin(), order.end(), [](const Session* a, const Session* b) {
    return std::tie(a->start_ms, a->end_ms) < std::tie(b->start_ms, b->end_ms);
  });

  // One track per camera of a folder, across every session.
  bool other_folders = false;
  // The first number free for other folders: with cameras 0 and 2 in the recordings folder, theirs
  // start at 3.
  int next_track = 0;
  std::set<std::pair<int, int>> cameras;  // (folder, cam)
  std::string recordings_name;            // the recordings folder's name, where a session says it
  for (const Session* session : order) {
    for (int track : session->cams) {
      const Track from = track_of(*session, track);
      cameras.emplace(from.folder, from.cam);
      if (from.folder == 0) {
        next_track = std::max(next_track, from.cam + 1);
        if (!from.folder_name.empty()) recordings_name = from.folder_name;
      } else {
        other_folders = true;
      }
    }
  }
  Session out;
  std::map<std::pair<int, int>, int> track_of_camera;
  // The set is ordered by folder, then camera, so the numbers do not depend on which session came
  // first.
  for (const auto& camera : cameras) {
    const int track = camera.first == 0 ? camera.second : next_track++;
    track_of_camera[camera] = track;
    out.cams.push_back(track);
  }
  std::sort(out.cams.begin(), out.cams.end());

  std::int64_t reach = 0;
  for (const Session* session : order) {
    // The part's files are the range from first_file up to, not including, end_file, which is
    // filled in once they are appended. The files must stay in this order afterwards.
    SessionPart part{session->start_ms, session->end_ms, out.files.size(), 0, 0};
    if (out.parts.empty()) {
      out.start_ms = session->start_ms;
      out.end_ms = session->end_ms;
      out.tag_ms = session->tag_ms;
      reach = session->end_ms;
    }
    out.end_ms = std::max(out.end_ms, session->end_ms);
    // The furthest end of this part and all before it, which part_at needs to know when to stop
    // looking back. After 10:00–12:00, a part 10:30–10:40 has reach 12:00, so a search for 11:00
    // goes on to the first part.
    reach = std::max(reach, session->end_ms);
    part.reach_ms = reach;
    out.bytes += session->bytes;
    std::map<int, int> global;  // the session's track -> the timeline's
    for (int track : session->cams) {
      const Track from = track_of(*session, track);
      const int to = track_of_camera[{from.folder, from.cam}];
      global[track] = to;
      // Left empty when all cameras are the recordings folder's: track_of then answers folder 0
      // and the track's own number, which is what they have.
      if (other_folders) out.tracks[to] = from;
    }
    for (RecordingFile file : session->files) {
      file.cam = global[file.cam];
      out.files.push_back(std::move(file));
    }
    // Later sessions say the newer caption.
    for (const auto& [track, caption] : session->captions) out.captions[global[track]] = caption;
    part.end_file = out.files.size();
    out.parts.push_back(part);
  }
  if (other_folders) {
    // The recordings folder's cameras of sessions it recorded alone are labelled as the
    // sessions it shares label them.
    for (int track : out.cams) {
      auto& from = out.tracks[track];
      if (from.folder == 0 && from.folder_name.empty()) {
        from = Track{0, track, recordings_name};
        const auto caption = out.captions.find(track);
        const std::string said =
            caption != out.captions.end() ? caption->second : fallback_caption(track);
        // Adds the folder's name only where the caption does not begin with it already, so a
        // caption that merged sessions have labelled is not labelled twice.
        if (!recordings_name.empty() && said.rfind(recordings_name + " ", 0) != 0)
          out.captions[track] = recordings_name + " \xC2\xB7 " + said;
      }
    }
  }
  return out;
}

int part_at_or_after(const Session& timeline, std::int64_t t_ms) {
  const int at = part_at(timeline, t_ms);
  if (at >= 0) return at;
  // No part plays here, so the first one starting later is next. The search relies on the parts
  // being sorted by start.
  const auto it =
      std::upper_bound(timeline.parts.begin(), timeline.parts.end(), t_ms,
                       [](std::int64_t t, const SessionPart& p) { return t < p.start_ms; });
  return it == timeline.parts.end() ? -1 : static_cast<int>(it - timeline.parts.begin());
}

std::vector<std::pair<std::int64_t, std::int64_t>> timeline_gaps(const Session& timeline) {
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  std::int64_t reach = 0;
  for (size_t i = 0; i < timeline.parts.size(); ++i) {
    const SessionPart& part = timeline.parts[i];
    // Measured from the furthest end so far, not the previous part's: after 10:00–12:00 and
    // 10:30–10:40, a part at 12:30 leaves the gap 12:00–12:30. Parts that touch leave none.
    if (i > 0 && part.start_ms > reach) gaps.emplace_back(reach, part.start_ms);
    reach = i == 0 ? part.end_ms : std::max(reach, part.end_ms);
  }
  return gaps;
}

Session part_session(const Session& timeline, int part) {
  // at() throws std::out_of_range for an index outside the parts, -1 included, as the cast makes
  // it huge.
  const SessionPart& p = timeline.parts.at(static_cast<size_t>(part));
  Session out;
  out.start_ms = p.start_ms;
  out.end_ms = p.end_ms;
  out.tracks = timeline.tracks;
  out.files.assign(timeline.files.begin() + static_cast<std::ptrdiff_t>(p.first_file),
                   timeline.files.begin() + static_cast<std::ptrdiff_t>(p.end_file));
  for (const RecordingFile& file : out.files) {
    out.bytes += file.bytes;
    if (out.tag_ms == 0) out.tag_ms = file.session_ms;
    // Inserted in sorted place, because binary_search works only on a sorted list.
    if (!std::binary_search(out.cams.begin(), out.cams.end(), file.cam))
      out.cams.insert(std::upper_bound(out.cams.begin(), out.cams.end(), file.cam), file.cam);
  }
  for (int cam : out.cams) {
    const auto caption = timeline.captions.find(cam);
    if (caption != timeline.captions.end()) out.captions[cam] = caption->second;
  }
  return out;
}

namespace {

std::tm local_tm(std::int64_t t_ms) {
  return local_time(TimePoint(std::chrono::milliseconds(t_ms)));
}

// Local midnight of year, month (1–12), day, any of them out of range as mktime takes them.
std::int64_t midnight(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // Negative leaves it to the time zone's rules whether summer time holds on that day.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(local_mktime(tm)) * 1000;
}

}  // namespace

std::int64_t local_day_start(std::int64_t t_ms) {
  const std::tm tm = local_tm(t_ms);
  return midnight(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::int64_t add_local_days(std::int64_t t_ms, int days) {
  std::tm tm = local_tm(t_ms);
  // std::tm holds whole seconds, so the milliseconds are put back at the end. The second modulo
  // keeps them from 0 to 999 before 1970 too: -1 gives 999.
  const std::int64_t ms = ((t_ms % 1000) + 1000) % 1000;
  tm.tm_mday += days;
  // The flag read at t_ms may not hold on the new day; keeping it could shift the hour across a
  // clock change.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(local_mktime(tm)) * 1000 + ms;
}

std::vector<FootageDay> footage_days(const Session& timeline) {
  // The parts' stretches, overlaps joined.
  std::vector<std::pair<std::int64_t, std::int64_t>> covered;
  for (const SessionPart& part : timeline.parts) {
    if (!covered.empty() && part.start_ms <= covered.back().second)
      covered.back().second = std::max(covered.back().second, part.end_ms);
    else
      covered.emplace_back(part.start_ms, part.end_ms);
  }
  std::vector<FootageDay> days;
  for (const auto& [from, to] : covered) {
    std::int64_t t = from;
    // The second condition lets a stretch of no length through once, so its day is still listed,
    // with 0 ms of footage.
    while (t < to || (t == from && from == to)) {
      const std::tm tm = local_tm(t);
      FootageDay day{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0};
      day.start_ms = midnight(day.year, day.month, day.day);
      day.end_ms = midnight(day.year, day.month, day.day + 1);
      // Cuts the stretch at midnight: 23:50 to 00:20 gives 10 minutes to the first day and 20 to
      // the next. A later stretch on the same day is added to that day's entry.
      const std::int64_t until = std::min(to, day.end_ms);
      if (!days.empty() && days.back().start_ms == day.start_ms)
        days.back().footage_ms += until - t;
      else
        days.push_back({day.year, day.month, day.day, day.start_ms, day.end_ms, until - t});
      // Ends the pass for a stretch of no length, and keeps the loop from running on if t would
      // not advance.
      if (until <= t) break;
      t = until;
    }
  }
  return days;
}

}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
#include "review/timeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

namespace orvanta {

// Works out what a review timeline draws and where its jumps land, from a session's files and the
// cameras' activity scores. The free functions keep no state between calls, so the same input
// gives the same answer; MarkedRange alone remembers something, the two marked moments. Footage
// and the opening moment are both found by asking locate() at a few chosen times rather than by
// repeating its rules. Scores can go file by file through coarse_peaks, be merged by
// join_coarse_peaks and then be spread over pixels by column_peaks. Jumps in both directions
// search the one list that activity_stops builds.
std::vector<FootageStretch> footage_stretches(const Session& session, int cam) {
  // What the camera shows changes only where one of its files begins or ends, or where a
  // held last picture runs out: between two such moments, one look at locate() says it all.
  std::vector<std::int64_t> edges{session.start_ms, session.end_ms};
  for (const RecordingFile& file : session.files) {
    if (file.cam != cam) continue;
    for (std::int64_t t : {file.start_ms, file.end_ms(), file.end_ms() + HOLD_LAST_FRAME_MS}) {
      // Strictly inside: the session's own ends are already in the list, and a moment beyond them
      // would yield a stretch outside the session.
      if (t > session.start_ms && t < session.end_ms) edges.push_back(t);
    }
  }
  // In a whole timeline, its sessions' ends too (a held last picture ends with its session).
  for (const SessionPart& part : session.parts) {
    // A part still plays at its end_ms (part_at includes it), so the first moment it no longer
    // covers is one later: a part ending at 5000 gives the edge 5001.
    for (std::int64_t t : {part.start_ms, part.end_ms + 1}) {
      if (t > session.start_ms && t < session.end_ms) edges.push_back(t);
    }
  }
  std::sort(edges.begin(), edges.end());
  // A chunk that begins where the one before ended gives the same moment twice, which would make a
  // stretch of no length.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::vector<FootageStretch> stretches;
  // A session whose start and end are equal leaves a single edge, and so no stretches at all.
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const Position at = locate(session, cam, edges[i]);
    const Footage footage = at.file < 0 ? Footage::none
                            : session.files[static_cast<size_t>(at.file)].readable
                                ? Footage::recorded
                                : Footage::unreadable;
    // Edges between files of the same kind vanish here: readable chunks 10–20 s and 20–30 s come
    // out as one stretch.
    if (!stretches.empty() && stretches.back().footage == footage) {
      stretches.back().end_ms = edges[i + 1];
    } else {
      stretches.push_back({edges[i], edges[i + 1], footage});
    }
  }
  return stretches;
}

std::int64_t opening_moment(const Session& session) {
  std::map<int, std::int64_t> first;  // each camera's first readable file's start
  for (const RecordingFile& file : session.files) {
    // A camera with nothing but unreadable files never enters the map, so the opening neither
    // waits for it nor counts it.
    if (!file.readable) continue;
    const auto it = first.find(file.cam);
    if (it == first.end() || file.start_ms < it->second) first[file.cam] = file.start_ms;
  }
  std::vector<std::int64_t> tries{session.start_ms};
  for (const auto& [cam, start] : first) {
    // A camera that starts later than the wait adds no moment to try but still counts in
    // first.size(), so the early stop below may not be reached and the best moment tried wins.
    if (start > session.start_ms && start <= session.start_ms + OPENING_WAIT_MS)
      tries.push_back(start);
  }
  std::sort(tries.begin(), tries.end());
  std::int64_t best = session.start_ms;
  size_t most = 0;
  for (std::int64_t t : tries) {
    size_t showing = 0;
    for (const auto& [cam, start] : first) {
      const Position at = locate(session, cam, t);
      if (at.file >= 0 && session.files[static_cast<size_t>(at.file)].readable) ++showing;
    }
    // Strictly more, with the moments in ascending order: on a tie the earliest stays, and when
    // none shows a picture the session's start does.
    if (showing > most) {
      most = showing;
      best = t;
    }
    if (most == first.size()) break;  // every camera with footage
  }
  return best;
}

std::vector<FootageStretch> with_no_signal(const std::vector<FootageStretch>& footage,
                                           const std::vector<NoSignal>& silent) {
  std::vector<FootageStretch> out;
  const auto add = [&out](std::int64_t from, std::int64_t to, Footage kind) {
    // Drops empty pieces, such as the recorded one before a gap that begins right at the stretch's
    // start.
    if (to <= from) return;
    if (!out.empty() && out.back().footage == kind && out.back().end_ms == from) {
      out.back().end_ms = to;
    } else {
      out.push_back({from, to, kind});
    }
  };
  for (const FootageStretch& stretch : footage) {
    if (stretch.footage != Footage::recorded) {
      add(stretch.start_ms, stretch.end_ms, stretch.footage);
      continue;
    }
    // Everything before `at` has been handed out already. With a stretch of 10–31 s and a gap of
    // 5–15 s, the recorded piece before it is empty, no_signal covers 10–15 s, and the rest, 15–31
    // s, is added after the loop.
    std::int64_t at = stretch.start_ms;
    for (const NoSignal& gap : silent) {
      if (gap.end_ms <= at || gap.start_ms >= stretch.end_ms) continue;
      add(at, std::max(at, gap.start_ms), Footage::recorded);
      at = std::max(at, gap.start_ms);
      const std::int64_t to = std::min(gap.end_ms, stretch.end_ms);
      add(at, to, Footage::no_signal);
      at = to;
    }
    add(at, stretch.end_ms, Footage::recorded);
  }
  return out;
}

std::vector<float> column_peaks(const std::vector<ActivitySample>& samples, std::int64_t from_ms,
                                double ms_per_column, int columns, std::int64_t hold_ms) {
  std::vector<float> peaks(static_cast<size_t>(std::max(0, columns)), 0.0f);
  // Written as a negation so that a NaN width is turned away too, along with zero and negative
  // ones.
  if (peaks.empty() || !(ms_per_column > 0)) return peaks;
  const double to_ms = static_cast<double>(from_ms) + ms_per_column * columns;
  // The first score that can reach into the window: the last one at or before its start.
  auto it = std::upper_bound(samples.begin(), samples.end(), from_ms,
                             [](std::int64_t t, const ActivitySample& s) { return t < s.t_ms; });
  // One step back is enough: a score ends at the latest where the next begins, so earlier ones
  // cannot reach the window.
  if (it != samples.begin()) --it;
  for (; it != samples.end() && static_cast<double>(it->t_ms) < to_ms; ++it) {
    if (!(it->score > 0)) continue;
    // The score stands from its moment until the next score, at most hold_ms.
    std::int64_t until = it->t_ms + hold_ms;
    // A next score of 0 ends this one as well, though it is skipped when its own turn comes.
    if (std::next(it) != samples.end()) until = std::min(until, std::next(it)->t_ms);
    if (until <= from_ms) continue;
    // With columns of 100 ms from 0, a score standing from 250 to 400 gives first 2 and last 3;
    // column 4, which begins at 400, stays untouched.
    const double first = std::floor(static_cast<double>(it->t_ms - from_ms) / ms_per_column);
    // A stretch ending on a column's edge does not reach into it; an instant still shows.
    const double last =
        std::max(first, std::ceil(static_cast<double>(until - from_ms) / ms_per_column) - 1);
    // Clamped while still a double, since converting a value outside int's range is undefined.
    // `first` is negative for a score that began before the window.
    const int a = static_cast<int>(std::max(0.0, first));
    const int b = static_cast<int>(std::min(static_cast<double>(columns - 1), last));
    for (int c = a; c <= b; ++c)
      peaks[static_cast<size_t>(c)] = std::max(peaks[static_cast<size_t>(c)], it->score);
  }
  return peaks;
}

std::vector<ActivitySample> coarse_peaks(const std::vector<ActivitySample>& samples,
                                         std::int64_t bucket_ms) {
  std::vector<ActivitySample> out;
  if (bucket_ms <= 0) return out;
  for (const ActivitySample& sample : samples) {
    if (!(sample.score > 0)) continue;
    std::int64_t bucket = sample.t_ms / bucket_ms * bucket_ms;
    // Integer division rounds towards zero, so negative times need one bucket less: with 10000, -1
    // gives 0 and then -10000, while -10000 is already right.
    if (sample.t_ms < 0 && sample.t_ms % bucket_ms != 0) bucket -= bucket_ms;
    // Looks only at the last bucket, so samples must come in order of time or a bucket could
    // appear twice.
    if (!out.empty() && out.back().t_ms == bucket) {
      out.back().score = std::max(out.back().score, sample.score);
    } else {
      out.push_back({bucket, sample.score});
    }
  }
  return out;
}

std::vector<ActivitySample> join_coarse_peaks(std::vector<ActivitySample> peaks,
                                              std::int64_t bucket_ms) {
  // Brings equal buckets from different files next to each other, which coarse_peaks needs to
  // merge them.
  std::stable_sort(
      peaks.begin(), peaks.end(),
      [](const ActivitySample& a, const ActivitySample& b) { return a.t_ms < b.t_ms; });
  // Summing up what is summed up changes nothing but the buckets that came twice.
  return coarse_peaks(peaks, bucket_ms);
}

std::vector<ActivityInterval> join_activity_intervals(std::vector<ActivityInterval> intervals) {
  std::sort(
      intervals.begin(), intervals.end(),
      [](const ActivityInterval& a, const ActivityInterval& b) { return a.start_ms < b.start_ms; });
  std::vector<ActivityInterval> out;
  for (const ActivityInterval& interval : intervals) {
    // The difference is negative for overlapping stretches, which therefore join too; a pause of
    // exactly ACTIVITY_PAUSE_MS keeps them apart.
    if (!out.empty() && interval.start_ms - out.back().end_ms < ACTIVITY_PAUSE_MS) {
      // A stretch may lie wholly within the one before: 5–8 s after 0–20 s must not pull the end
      // back to 8 s.
      out.back().end_ms = std::max(out.back().end_ms, interval.end_ms);
      out.back().peak = std::max(out.back().peak, interval.peak);
    } else {
      out.push_back(interval);
    }
  }
  return out;
}

std::optional<std::pair<std::int64_t, std::int64_t>> fine_window(std::int64_t view_from,
                                                                 std::int64_t view_to,
                                                                 double ms_per_px) {
  if (!(ms_per_px < static_cast<double>(COARSE_BUCKET_MS)) || view_to <= view_from)
    return std::nullopt;
  const std::int64_t span = view_to - view_from;
  // Three times the view's length, not clipped to any session's bounds.
  return std::make_pair(view_from - span, view_to + span);
}

std::optional<std::int64_t> activity_only_position(const std::vector<ActivityInterval>& intervals,
                                                   std::int64_t t_ms, std::int64_t margin_ms) {
  // The first widened stretch that has not ended by t_ms; those that overlap it or touch it
  // are the same stretch, so it is enough to know where it begins.
  std::optional<std::int64_t> next;
  for (const ActivityInterval& interval : intervals) {
    const std::int64_t from = interval.start_ms - margin_ms;
    const std::int64_t to = interval.end_ms + margin_ms;
    // The widened end is exclusive: with 20–25 s, 60–61 s and a margin of 1 s, 26 s is past the
    // first stretch and goes on to 59 s.
    if (to <= t_ms) continue;
    if (from <= t_ms) return t_ms;
    if (!next || from < *next) next = from;
  }
  return next;
}

std::vector<std::int64_t> activity_stops(const std::vector<ActivityInterval>& intervals) {
  std::vector<std::int64_t> starts;
  starts.reserve(intervals.size());
  for (const ActivityInterval& interval : intervals) starts.push_back(interval.start_ms);
  std::sort(starts.begin(), starts.end());
  std::vector<std::int64_t> stops;
  // Starts at 0, 600 and 1200 ms give stops at 0 and 1200: 600 joins the first, but 1200 is too
  // far from 0. A distance of exactly ACTIVITY_STOP_JOIN_MS still joins.
  for (std::int64_t start : starts) {
    // Measured from the run's first start, not the one before: a run of starts never
    // stretches on and swallows the next event.
    if (stops.empty() || start - stops.back() > ACTIVITY_STOP_JOIN_MS) stops.push_back(start);
  }
  return stops;
}

std::optional<std::int64_t> next_activity_start(const std::vector<ActivityInterval>& intervals,
                                                std::int64_t t_ms) {
  const std::vector<std::int64_t> stops = activity_stops(intervals);
  // Strictly after `t_ms`, so a jump made while standing on a stop moves on instead of staying
  // there.
  const auto it = std::upper_bound(stops.begin(), stops.end(), t_ms);
  if (it == stops.end()) return std::nullopt;
  return *it;
}

std::optional<std::int64_t> previous_activity_start(const std::vector<ActivityInterval>& intervals,
                                                    std::int64_t t_ms) {
  const std::vector<std::int64_t> stops = activity_stops(intervals);
  // Finds the first stop not before the moment less the grace, so the one ahead of it is strictly
  // earlier. With stops at 10 s and 15 s, 16 s still goes to 10 s, and 16.001 s goes to 15 s.
  const auto it = std::lower_bound(stops.begin(), stops.end(), t_ms - PREVIOUS_ACTIVITY_GRACE_MS);
  if (it == stops.begin()) return std::nullopt;
  return *std::prev(it);
}

void MarkedRange::set_start(std::int64_t t_ms) {
  start_ = t_ms;
  // Dropping an end that is not later keeps the rule that two marks held together have the start
  // before the end; set_end and set keep it too.
  if (end_ && *end_ <= t_ms) end_.reset();
}

void MarkedRange::set_end(std::int64_t t_ms) {
  end_ = t_ms;
  if (start_ && *start_ >= t_ms) start_.reset();
}

void MarkedRange::set(std::int64_t a_ms, std::int64_t b_ms) {
  if (a_ms == b_ms) {
    clear();
    return;
  }
  start_ = std::min(a_ms, b_ms);
  end_ = std::max(a_ms, b_ms);
}

void MarkedRange::clear() {
  start_.reset();
  end_.reset();
}

// Since the setters never leave both marks equal or reversed, a range returned here has a length
// above zero.
std::optional<std::pair<std::int64_t, std::int64_t>> MarkedRange::range() const {
  if (!start_ || !end_) return std::nullopt;
  return std::make_pair(*start_, *end_);
}

}  // namespace orvanta

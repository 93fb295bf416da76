// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What Review's timeline shows of a session and where its jumps land, decided without
// widgets: where each camera has footage, how much moved under each pixel, where the next
// and previous activity of any camera begin, and the marked start and end.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "activity/activity.h"
#include "review/sessions.h"

namespace orvanta {

// What a camera has to show in a stretch of the session. no_signal: its file holds an
// older picture there, the camera having sent none (activity.h's NoSignal).
enum class Footage { none, recorded, unreadable, no_signal };

struct FootageStretch {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  Footage footage = Footage::none;
};

// Camera `cam`'s stretches from the session's start to its end, without gaps, neighbours of
// the same kind joined; each says what the camera's tile shows there (locate()), so a chunk
// boundary is no gap and a camera that stopped before the others has none after its end.
// footage_stretches({cam 2 recorded 10 s to 30 s of a 65 s session}, 2) =>
// none 0–10 s, recorded 10–31 s (its last picture held a second), none 31–65 s.
std::vector<FootageStretch> footage_stretches(const Session& session, int cam);

// A session opens at most this long after its first frame, waiting for cameras that began a
// moment after the first: a camera that began later still is not waited for (the footage of
// the others before it would be passed over).
constexpr std::int64_t OPENING_WAIT_MS = 3000;

// Where the session opens: the first moment at which every camera that has footage then shows
// a picture of it (a camera whose file begins 50 ms after another's says "No recording" for
// those 50 ms at the session's start), no later than OPENING_WAIT_MS after the start; where no
// such moment shows them all, the first that shows the most of them. The moments tried are
// the start and those where a camera's first readable file begins.
// opening_moment({cam 0 from 10:00:00.000, cam 1 from 10:00:00.050}) => 10:00:00.050.
std::int64_t opening_moment(const Session& session);

// `footage` with the stretches without signal (sorted, not overlapping) laid over what is
// recorded there, neighbours of the same kind joined; elsewhere (no file, a file that cannot
// be read) it stays as it was.
// with_no_signal({recorded 0–60 s}, {20–35 s}) => recorded 0–20 s, no_signal 20–35 s,
// recorded 35–60 s.
std::vector<FootageStretch> with_no_signal(const std::vector<FootageStretch>& footage,
                                           const std::vector<NoSignal>& silent);

// A score holds until the camera's next one, but at most this long: scores a few seconds
// apart or more are gaps in the scoring, shown as nothing.
constexpr std::int64_t ACTIVITY_HOLD_MS = 2000;

// The highest score under each of `columns` pixel columns, `ms_per_column` wide from
// `from_ms`; 0 where nothing moved or nothing was scored. `samples` oldest first.
std::vector<float> column_peaks(const std::vector<ActivitySample>& samples, std::int64_t from_ms,
                                double ms_per_column, int columns,
                                std::int64_t hold_ms = ACTIVITY_HOLD_MS);

// Scores summed up for a timeline zoomed out to days: the highest score of each stretch of
// `bucket_ms` (counted from 0), at the stretch's start, for the stretches where something
// moved. column_peaks of it with a hold of `bucket_ms` answers as column_peaks of `samples`
// does, to a bucket, wherever a column is at least a bucket wide.
// coarse_peaks({10.2 s: 0.1, 13 s: 0.3, 25 s: 0}, 10000) => {10 s: 0.3}
constexpr std::int64_t COARSE_BUCKET_MS = 10000;
std::vector<ActivitySample> coarse_peaks(const std::vector<ActivitySample>& samples,
                                         std::int64_t bucket_ms = COARSE_BUCKET_MS);

// Camera scores summed up file by file (coarse_peaks of each), joined into one summary: in
// order of time, a bucket that two files share at their boundary holding the higher score.
std::vector<ActivitySample> join_coarse_peaks(std::vector<ActivitySample> peaks,
                                              std::int64_t bucket_ms = COARSE_BUCKET_MS);

// One camera's stretches of activity found file by file (activity_intervals of each), joined
// where one runs on into the next with a pause shorter than ACTIVITY_PAUSE_MS: what
// activity_intervals of all the files' scores at once says, without holding them all.
// join_activity_intervals({0–10 s, 11–20 s, 30–31 s}) => {0–20 s, 30–31 s}
std::vector<ActivityInterval> join_activity_intervals(std::vector<ActivityInterval> intervals);

// The stretch of time whose scores the timeline keeps one by one while it shows `view_from`
// to `view_to` at `ms_per_px`: the view and as much again on either side (so that moving
// it a little needs nothing new), or none while a pixel is COARSE_BUCKET_MS or wider (the
// summary draws the same there). Everything else is drawn from the summary alone, so what is
// held does not grow with the footage.
// fine_window(10:00, 10:10, 600 ms a pixel) => 09:50–10:20; fine_window(any, any, 20 s) => none
std::optional<std::pair<std::int64_t, std::int64_t>> fine_window(std::int64_t view_from,
                                                                 std::int64_t view_to,
                                                                 double ms_per_px);

// "Previous activity" this soon after an activity's start goes to the one before it, as
// "previous" does in a media player: pressed twice, it goes back twice.
constexpr std::int64_t PREVIOUS_ACTIVITY_GRACE_MS = 1000;

// Activities that begin within this long of the first of them are one stop of N and P, at
// the first: one person seen by two cameras a moment apart is one event, not two.
constexpr std::int64_t ACTIVITY_STOP_JOIN_MS = 1000;

// Where N and P stop: the earliest start of each run of starts within ACTIVITY_STOP_JOIN_MS
// of the run's first, in order.
// activity_stops({cam 0 10–20 s, cam 1 10.25–30 s, cam 0 40–45 s}) => {10 s, 40 s}.
std::vector<std::int64_t> activity_stops(const std::vector<ActivityInterval>& intervals);

// The first stop (activity_stops) after `t_ms`; none when there is none.
// next_activity_start({cam 0 10–20 s, cam 1 15–30 s}, 12 s) => 15 s.
std::optional<std::int64_t> next_activity_start(const std::vector<ActivityInterval>& intervals,
                                                std::int64_t t_ms);
// The last stop before `t_ms` less PREVIOUS_ACTIVITY_GRACE_MS; none when there is none.
// previous_activity_start({cam 0 10–20 s, cam 1 15–30 s}, 15.5 s) => 10 s.
std::optional<std::int64_t> previous_activity_start(const std::vector<ActivityInterval>& intervals,
                                                    std::int64_t t_ms);

// "Activity only" playback keeps this much before and after each stretch of activity.
constexpr std::int64_t ACTIVITY_ONLY_MARGIN_MS = 1000;

// Where "Activity only" playback goes on from `t_ms`: `t_ms` itself inside a stretch of
// activity widened by `margin_ms` on either side (widened stretches that touch are one),
// else the start of the next widened stretch; none after the last one. `intervals` any order,
// of any cameras (those shown), across sessions.
// activity_only_position({20–25 s, 60–61 s}, 10 s) => 19 s; (…, 23 s) => 23 s;
// (…, 40 s) => 59 s; (…, 70 s) => none.
std::optional<std::int64_t> activity_only_position(
    const std::vector<ActivityInterval>& intervals, std::int64_t t_ms,
    std::int64_t margin_ms = ACTIVITY_ONLY_MARGIN_MS);

// The start and end the user marked (keys I and O, or a drag), for an export. Either can be
// marked first; a start marked at or after the end (or an end at or before the start) drops
// the other, which is marked again.
class MarkedRange {
 public:
  void set_start(std::int64_t t_ms);
  void set_end(std::int64_t t_ms);
  // Both at once, in either order; equal moments clear both.
  void set(std::int64_t a_ms, std::int64_t b_ms);
  void clear();

  std::optional<std::int64_t> start() const { return start_; }
  std::optional<std::int64_t> end() const { return end_; }
  // Start and end, once both are marked.
  std::optional<std::pair<std::int64_t, std::int64_t>> range() const;

 private:
  std::optional<std::int64_t> start_;
  std::optional<std::int64_t> end_;
};

}  // namespace orvanta

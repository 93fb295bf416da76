// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Everything recorded on one continuous timeline: the sessions of the folders joined into one
// Session whose parts are the sessions, with the time between them left empty. Times are the
// ones the files carry (their tags, else their names), never the clock's now: a clock that
// jumped while recording shows as footage where the recorder wrote it down. Pure functions.

#include <cstdint>
#include <utility>
#include <vector>

#include "review/sessions.h"

namespace orvanta {

// The sessions (merge_folders', any order) as one Session of parts, oldest first. Each camera
// is one track across them all: the recordings folder's cameras keep their device numbers,
// the other folders' follow, in order of folder and camera, whatever track a session gave
// them. A camera's caption is the one its latest session says.
// whole_timeline({10:00–10:01, 10:01–10:02, 12:00–12:05}) => 10:00–12:05, three parts, nothing
// between 10:02 and 12:00.
Session whole_timeline(const std::vector<Session>& sessions);

// The part that plays at `t_ms`, else the first that begins after it; -1 after the last.
int part_at_or_after(const Session& timeline, std::int64_t t_ms);

// The stretches between its parts that no part covers, in order.
// timeline_gaps({10:00–10:01, 10:01–10:02, 12:00–12:05}) => {10:02–12:00}
std::vector<std::pair<std::int64_t, std::int64_t>> timeline_gaps(const Session& timeline);

// Part `part` of `timeline` as a session of its own.
Session part_session(const Session& timeline, int part);

// A local calendar day that holds footage.
struct FootageDay {
  int year = 0;
  int month = 0;              // 1–12
  int day = 0;                // 1–31
  std::int64_t start_ms = 0;  // its local midnight
  std::int64_t end_ms = 0;    // the next day's: 23 or 25 hours later on the days the clocks change
  std::int64_t footage_ms = 0;  // of it covered by a part
  bool operator==(const FootageDay& o) const {
    return year == o.year && month == o.month && day == o.day && start_ms == o.start_ms &&
           end_ms == o.end_ms && footage_ms == o.footage_ms;
  }
};

// The local days the parts of `timeline` cover, in order, each with how much of it they cover
// (parts that overlap counted once).
std::vector<FootageDay> footage_days(const Session& timeline);

// The local midnight that begins the day of `t_ms`.
std::int64_t local_day_start(std::int64_t t_ms);
// The same moment of the local day `days` later (earlier when negative): 14:00 stays 14:00
// across a clock change, as a person counts days.
std::int64_t add_local_days(std::int64_t t_ms, int days);

}  // namespace orvanta

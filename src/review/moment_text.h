// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A moment typed into Review's "go to" field, as a person says it: "14:00", "Yesterday 14:00",
// "today 9:30", "2026-12-15 14:00:30", "2026-12-15". Read in the process's local time zone
// against a given now, so that it is a pure function of the text, the now and the zone.

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

struct TypedMoment {
  std::optional<std::int64_t> t_ms;  // ms since 1970; none when the text says no moment
  std::string error;                 // why not, in words for the user, when none
};

// The moment `text` names, a day ("today", "yesterday", "tomorrow" or a date
// YYYY-MM-DD) and a time of day (H:MM or H:MM:SS), either left out: no day is today, no time
// is the day's start. Letters in any case, spaces around and between as typed. A time that
// a clock change skips is no moment; one that comes twice is its first.
// read_moment("Yesterday 14:00", <2026-12-16 09:00>) => 2026-12-15 14:00 local time
// read_moment("25:00", now) => none, "25:00 is no time of day: hours go to 23"
TypedMoment read_moment(const std::string& text, std::int64_t now_ms);

// What the field says under it when the text names no moment: read_moment's why, and what
// it takes.
std::string moment_help();

}  // namespace orvanta

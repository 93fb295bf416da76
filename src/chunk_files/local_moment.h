// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Moments as a person types and reads them on the command line: ISO 8601 form to the
// millisecond, in local wall-clock time or with its offset from UTC. The recordings carry
// their times in UTC; local time is only how a moment is written, so a moment printed in one
// time zone reads back as the same moment in any other.

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

// What a typed moment names. A local time the clocks pass twice (the hour they are put back)
// names two moments; one they jump over names none.
struct MomentReading {
  enum class Kind { One, Twice, Skipped, None };
  Kind kind = Kind::None;
  std::int64_t ms = 0;        // One: the moment; Twice: the first of the two
  std::int64_t later_ms = 0;  // Twice: the second
};

// read_moment("2026-12-15T10:00:10.250") => One, <that local time>;
// read_moment("2026-12-15T09:00Z"), ("2026-12-15T10:00+01:00"), ("…+0100"), ("…+01") => One;
// in Central Europe read_moment("2026-10-25T02:30") => Twice, <00:30 UTC>, <01:30 UTC>.
// Takes "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "…:SS" and "…:SS.f" to "…:SS.fff", with a space in
// place of the T; a time of day may end in "Z" or an offset ("+01:00", "-0530", "+01"), and is
// then no local time. None for any other text, or a date or time that does not exist.
MomentReading read_moment(const std::string& text);

// The moment `text` names when it names exactly one: read_moment's One.
std::optional<std::int64_t> parse_local_moment(const std::string& text);

// What the command line says of a typed moment that names two or none though it reads:
//   "2026-10-25T02:30" comes twice in this time zone (the clocks go back): say
//   2026-10-25T02:30+02:00 or 2026-10-25T02:30+01:00
//   "2026-03-29T02:30" does not come in this time zone (the clocks go forward)
// and "" for any other (the caller says "not a time" in its own words).
std::string moment_trouble(const std::string& text, const MomentReading& reading);

// format_local_moment(<2026-12-15 10:00:10.250 local>) => "2026-12-15T10:00:10.250"
std::string format_local_moment(std::int64_t ms_since_epoch);

// The same with the local offset from UTC, so that it reads back as this moment in any time
// zone and in the hour the clocks repeat: "2026-12-15T10:00:10.250+01:00"
std::string format_moment(std::int64_t ms_since_epoch);

// How far local time is ahead of UTC at a moment, in ms: 3600000 in Central European winter.
std::int64_t utc_offset_ms(std::int64_t ms_since_epoch);
// The same as it is written after a time: "+01:00", "-05:00", "+05:30".
std::string utc_offset_text(std::int64_t ms_since_epoch);

// Whether the local time at a moment is one the clocks pass twice, so that it needs its
// offset to say which.
bool local_time_comes_twice(std::int64_t ms_since_epoch);

}  // namespace orvanta

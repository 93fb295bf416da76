// SPDX-License-Identifier: GPL-2.0-or-later
#include "chunk_files/local_moment.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "chunk_files/chunk_names.h"
#include "platform/os.h"

namespace orvanta {
namespace {

// Reads exactly `count` digits at `pos`, moving past them.
bool read_digits(const std::string& text, std::size_t& pos, int count, int& value) {
  // Signs, spaces and short fields fail here, so "2026-1-05" is refused. On failure `value` and
  // `pos` stay part way, and the callers give up at once.
  value = 0;
  for (int i = 0; i < count; ++i, ++pos) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    value = value * 10 + (text[pos] - '0');
  }
  return true;
}

bool read_char(const std::string& text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

// "Z", "+01:00", "+0100", "+01", "-05:30" at `pos` to the end: seconds east of UTC.
std::optional<int> read_offset(const std::string& text, std::size_t pos) {
  if (text.compare(pos, std::string::npos, "Z") == 0) return 0;
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
  const int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  int hours = 0, minutes = 0;
  if (!read_digits(text, pos, 2, hours)) return std::nullopt;
  if (pos < text.size()) {
    read_char(text, pos, ':');
    if (!read_digits(text, pos, 2, minutes) || pos != text.size()) return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * (hours * 3600 + minutes * 60);
}

// How far local time is ahead of UTC at `seconds`, in seconds: the local calendar read as
// if it were UTC, less the moment itself (tm_gmtoff is not everywhere).
std::int64_t offset_at(std::int64_t seconds) {
  const std::tm local = local_time(TimePoint(std::chrono::seconds(seconds)));
  return static_cast<std::int64_t>(os::from_utc_calendar(local)) - seconds;
}

// Every moment (seconds since 1970) whose local calendar reads `wall`, the wall time counted
// as if it were UTC; earliest first. Offsets are those of a day before and a day after: a
// time zone changes its clocks at most once in between.
std::vector<std::int64_t> local_readings(std::int64_t wall) {
  std::vector<std::int64_t> found;
  for (const std::int64_t near : {wall - 86400, wall, wall + 86400}) {
    const std::int64_t t = wall - offset_at(near);
    if (offset_at(t) != wall - t) continue;
    bool known = false;
    for (std::int64_t f : found) known = known || f == t;
    if (!known) found.push_back(t);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The typed text with a time of day, so that an offset can follow it: "2026-10-25" is
// "2026-10-25T00:00".
std::string with_time_of_day(const std::string& text) {
  return text.size() == 10 ? text + "T00:00" : text;
}

}  // namespace

MomentReading read_moment(const std::string& text) {
  MomentReading reading;
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  std::optional<int> offset;
  if (!read_digits(text, pos, 4, year) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, day))
    return reading;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return reading;
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !read_char(text, pos, ':') ||
        !read_digits(text, pos, 2, minute))
      return reading;
    if (read_char(text, pos, ':')) {
      if (!read_digits(text, pos, 2, second)) return reading;
      if (read_char(text, pos, '.')) {
        int scale = 100;
        const std::size_t first = pos;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10) {
          if (pos - first == 3) return reading;
          ms += (text[pos] - '0') * scale;
        }
        if (pos == first) return reading;
      }
    }
    if (pos < text.size()) {
      offset = read_offset(text, pos);
      if (!offset) return reading;
    }
  }
  std::tm wall{};
  wall.tm_year = year - 1900;
  wall.tm_mon = month - 1;
  wall.tm_mday = day;
  wall.tm_hour = hour;
  wall.tm_min = minute;
  wall.tm_sec = second;
  const std::int64_t wall_seconds = os::from_utc_calendar(wall);
  // The calendar carries 31 Nov into 1 Dec and 25:00 into the next day: such a moment was
  // not a real one.
  const std::tm back = os::utc_calendar(static_cast<std::time_t>(wall_seconds));
  if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day ||
      back.tm_hour != hour || back.tm_min != minute || back.tm_sec != second)
    return reading;
  if (offset) {
    reading.kind = MomentReading::Kind::One;
    reading.ms = (wall_seconds - *offset) * 1000 + ms;
    return reading;
  }
  const std::vector<std::int64_t> moments = local_readings(wall_seconds);
  if (moments.empty()) {
    reading.kind = MomentReading::Kind::Skipped;
    return reading;
  }
  reading.kind = moments.size() == 1 ? MomentReading::Kind::One : MomentReading::Kind::Twice;
  reading.ms = moments.front() * 1000 + ms;
  reading.later_ms = moments.back() * 1000 + ms;
  return reading;
}

std::optional<std::int64_t> parse_local_moment(const std::string& text) {
  const MomentReading reading = read_moment(text);
  if (reading.kind != MomentReading::Kind::One) return std::nullopt;
  return reading.ms;
}

std::string moment_trouble(const std::string& text, const MomentReading& reading) {
  if (reading.kind == MomentReading::Kind::Twice)
    return "\"" + text + "\" comes twice in this time zone (the clocks go back): say " +
           with_time_of_day(text) + utc_offset_text(reading.ms) + " or " + with_time_of_day(text) +
           utc_offset_text(reading.later_ms);
  if (reading.kind == MomentReading::Kind::Skipped)
    return "\"" + text + "\" does not come in this time zone (the clocks go forward)";
  return "";
}

std::string format_local_moment(std::int64_t ms_since_epoch) {
  std::int64_t seconds = ms_since_epoch / 1000;
  std::int64_t ms = ms_since_epoch % 1000;
  // Division truncates toward zero, so -1 ms gives 0 s and -1 ms, which becomes -1 s and 999 ms
  // here.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const std::tm local = local_time(TimePoint(std::chrono::seconds(seconds)));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return text;
}

std::string format_moment(std::int64_t ms_since_epoch) {
  return format_local_moment(ms_since_epoch) + utc_offset_text(ms_since_epoch);
}

std::int64_t utc_offset_ms(std::int64_t ms_since_epoch) {
  std::int64_t seconds = ms_since_epoch / 1000;
  if (ms_since_epoch % 1000 < 0) --seconds;
  return offset_at(seconds) * 1000;
}

std::string utc_offset_text(std::int64_t ms_since_epoch) {
  const std::int64_t offset = utc_offset_ms(ms_since_epoch) / 1000;
  const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+',
                static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return text;
}

bool local_time_comes_twice(std::int64_t ms_since_epoch) {
  std::int64_t seconds = ms_since_epoch / 1000;
  if (ms_since_epoch % 1000 < 0) --seconds;
  return local_readings(seconds + offset_at(seconds)).size() > 1;
}

}  // namespace orvanta

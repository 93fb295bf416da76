/*
 * Turns a typed local date and time into milliseconds since 1970 and back. Parsing moves one
 * cursor through the text, and the text may stop only after the day, the minute, the second or a
 * digit of the fraction. The fields then go through the C library's calendar and are compared with
 * what came back, which is how impossible dates are found.
 */
#include "chunk_files/local_moment.h"

#include <cstdio>
#include <ctime>

#include "chunk_files/chunk_names.h"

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

}  // namespace

std::optional<std::int64_t> parse_local_moment(const std::string& text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (!read_digits(text, pos, 4, year) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, day))
    return std::nullopt;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !read_char(text, pos, ':') ||
        !read_digits(text, pos, 2, minute))
      return std::nullopt;
    if (pos < text.size()) {
      if (!read_char(text, pos, ':') || !read_digits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size()) {
        if (!read_char(text, pos, '.')) return std::nullopt;
        // The scale counts digits from the left, so ".5" gives 5 * 100 = 500 ms and ".25" gives
        // 200 + 50 = 250 ms.
        int scale = 100;
        const std::size_t first = pos;
        for (; pos < text.size() && pos - first < 3; ++pos, scale /= 10) {
          if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
          ms += (text[pos] - '0') * scale;
        }
        // A bare dot or a fourth digit is refused, not read as zero or cut off.
        if (pos == first || pos < text.size()) return std::nullopt;
      }
    }
  }
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime work out whether daylight saving time holds on that date. With 0, a summer time
  // would come back an hour later and fail the comparison below.
  local.tm_isdst = -1;
  const std::time_t t = local_mktime(local);
  // mktime carries 31 Nov into 1 Dec and 25:00 into the next day: such a moment was not a
  // real one. An hour that a clock change skips moves too, and is refused the same way.
  if (t == static_cast<std::time_t>(-1) || local.tm_year != year - 1900 ||
      local.tm_mon != month - 1 || local.tm_mday != day || local.tm_hour != hour ||
      local.tm_min != minute || local.tm_sec != second)
    return std::nullopt;
  return static_cast<std::int64_t>(t) * 1000 + ms;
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

}  // namespace orvanta

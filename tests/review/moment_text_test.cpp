// SPDX-License-Identifier: GPL-2.0-or-later
// Moments typed into Review's "go to" field, read in a time zone against a given now.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "review/moment_text.h"
#include "support/time_zone.h"

namespace orvanta::test {
namespace {

// Ms since 1970 of a UTC calendar time (days from the civil calendar, no time zone).
std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  y -= mo <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return ((days * 24 + h) * 60 + mi) * 60000 + s * 1000;
}

struct Typed {
  const char* zone;
  std::int64_t now;
  const char* text;
  std::int64_t want;
};

TEST(TypedMoment, DaysAndTimesAsAPersonSaysThem) {
  // Central Europe is an hour ahead of UTC in winter, two in summer; on 29 Mar 2026 (23 hours
  // long) 02:00 to 03:00 is skipped, on 25 Oct 2026 it comes twice.
  const std::int64_t winter = utc(2026, 12, 16, 8, 0);       // 09:00 local
  const std::int64_t after_jump = utc(2026, 3, 30, 8, 0);    // 10:00 local, summer time
  const std::int64_t jump_night = utc(2026, 3, 28, 23, 30);  // 29 Mar 00:30 local, winter
  const Typed cases[] = {
      {CENTRAL_EUROPE, winter, "Yesterday 14:00", utc(2026, 12, 15, 13, 0)},
      {CENTRAL_EUROPE, winter, "yesterday   14:00", utc(2026, 12, 15, 13, 0)},
      {CENTRAL_EUROPE, winter, "today 9:30", utc(2026, 12, 16, 8, 30)},
      {CENTRAL_EUROPE, winter, "TODAY", utc(2026, 12, 15, 23, 0)},  // the day's start
      {CENTRAL_EUROPE, winter, "14:00", utc(2026, 12, 16, 13, 0)},
      {CENTRAL_EUROPE, winter, " 14:00:30 ", utc(2026, 12, 16, 13, 0, 30)},
      {CENTRAL_EUROPE, winter, "tomorrow 0:00", utc(2026, 12, 16, 23, 0)},
      {CENTRAL_EUROPE, winter, "2026-12-01 07:15:09", utc(2026, 12, 1, 6, 15, 9)},
      {CENTRAL_EUROPE, winter, "2026-07-01 07:15", utc(2026, 7, 1, 5, 15)},  // summer time
      {CENTRAL_EUROPE, winter, "2024-02-29", utc(2024, 2, 28, 23, 0)},
      // Yesterday was the day the clocks went forward: its 14:00 is in summer time, its
      // 01:30 before the change, in winter time; not 24 hours back.
      {CENTRAL_EUROPE, after_jump, "Yesterday 14:00", utc(2026, 3, 29, 12, 0)},
      {CENTRAL_EUROPE, after_jump, "Yesterday 01:30", utc(2026, 3, 29, 0, 30)},
      {CENTRAL_EUROPE, jump_night, "today 03:00", utc(2026, 3, 29, 1, 0)},
      {CENTRAL_EUROPE, jump_night, "Yesterday 23:00", utc(2026, 3, 28, 22, 0)},
      // 02:30 on the night the clocks go back comes twice: the first.
      {CENTRAL_EUROPE, winter, "2026-10-25 02:30", utc(2026, 10, 25, 0, 30)},
      {CENTRAL_EUROPE, winter, "2026-10-25 03:30", utc(2026, 10, 25, 2, 30)},
      // At 22:00 in New York it is already tomorrow in UTC: today is New York's.
      {US_EAST, utc(2026, 12, 16, 3, 0), "14:00", utc(2026, 12, 15, 19, 0)},
      {US_EAST, utc(2026, 12, 16, 3, 0), "Yesterday 14:00", utc(2026, 12, 14, 19, 0)},
      {INDIA, utc(2026, 12, 15, 20, 0), "today 9:30", utc(2026, 12, 16, 4, 0)},
  };
  for (const Typed& c : cases) {
    ScopedTimeZone zone(c.zone);
    const TypedMoment read = read_moment(c.text, c.now);
    EXPECT_EQ(read.t_ms, c.want) << '"' << c.text << "\" in " << c.zone << ": " << read.error;
    EXPECT_TRUE(read.error.empty()) << read.error;
  }
}

// What is no moment says why, and never goes anywhere.
TEST(TypedMoment, NoMomentSaysWhy) {
  ScopedTimeZone zone(CENTRAL_EUROPE);
  const std::int64_t now = utc(2026, 12, 16, 8, 0);
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "No moment typed"},
      {"   ", "No moment typed"},
      {"25:00", "25:00 is no time of day"},
      {"14:60", "14:60 is no time of day"},
      {"yesterday 9:5", "is no moment"},
      {"14", "is no moment"},
      {"2026-02-30 10:00", "2026-02-30 is no date"},
      {"2026-13-01", "2026-13-01 is no date"},
      {"last tuesday", "is no moment"},
      {"yesterday 14:00 door", "is no moment"},
      {"14:00 yesterday", "is no moment"},
      {"2026-03-29 02:30", "the clocks went forward"},
  };
  for (const auto& c : cases) {
    const TypedMoment read = read_moment(c.text, now);
    EXPECT_FALSE(read.t_ms) << '"' << c.text << '"';
    EXPECT_NE(read.error.find(c.why), std::string::npos) << '"' << c.text << "\": " << read.error;
  }
  EXPECT_NE(read_moment("soon", now).error.find("Yesterday 14:00"), std::string::npos)
      << "says what it takes";
}

}  // namespace
}  // namespace orvanta::test

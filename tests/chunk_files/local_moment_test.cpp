// SPDX-License-Identifier: GPL-2.0-or-later
// Moments typed on the command line and printed back: the forms taken, what is refused, the
// hour the clocks repeat, and printed moments read back in any time zone.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "chunk_files/local_moment.h"
#include "support/time_zone.h"

namespace orvanta::test {
namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t k0900Dec15Utc = 1797325200000;  // 2026-12-15T09:00Z
constexpr std::int64_t k0030Oct25Utc = 1792888200000;  // 2026-10-25T00:30Z: 02:30 in summer

class LocalMoment : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{CENTRAL_EUROPE};
};

TEST_F(LocalMoment, TakesTheIsoFormsAndPrintsTheFullOne) {
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"2026-12-15T10:00:10.250", "2026-12-15T10:00:10.250"},
      {"2026-12-15T10:00:10.25", "2026-12-15T10:00:10.250"},
      {"2026-12-15T10:00:10.5", "2026-12-15T10:00:10.500"},
      {"2026-12-15 10:00:10", "2026-12-15T10:00:10.000"},
      {"2026-12-15T10:00", "2026-12-15T10:00:00.000"},
      {"2026-12-15", "2026-12-15T00:00:00.000"},
      {"2026-02-28T23:59:59.999", "2026-02-28T23:59:59.999"},
      {"2026-07-01T12:00", "2026-07-01T12:00:00.000"},  // summer time
      {"2026-12-15T09:00:10.250Z", "2026-12-15T10:00:10.250"},
      {"2026-07-01T12:00+03:00", "2026-07-01T11:00:00.000"},
  };
  for (const auto& c : cases) {
    const auto ms = parse_local_moment(c.text);
    ASSERT_TRUE(ms) << c.text;
    EXPECT_EQ(format_local_moment(*ms), c.printed) << c.text;
  }
  // Local time: 10:00 in Central European winter time is 09:00 UTC.
  EXPECT_EQ(parse_local_moment("2026-12-15T10:00"), k0900Dec15Utc);
  EXPECT_EQ(*parse_local_moment("2026-12-15T10:00:10.250") - *parse_local_moment("2026-12-15"),
            36010250);
  // Across the clock change, a summer hour is one hour shorter in UTC.
  EXPECT_EQ(*parse_local_moment("2026-03-29T03:00") - *parse_local_moment("2026-03-29T01:59"),
            60000);
}

// A time with "Z" or an offset is that moment, whatever the local time zone.
TEST_F(LocalMoment, TimeWithAnOffsetIsThatMomentInAnyZone) {
  for (const char* text :
       {"2026-12-15T09:00Z", "2026-12-15T09:00:00.000Z", "2026-12-15T10:00+01:00",
        "2026-12-15T10:00+0100", "2026-12-15T10:00+01", "2026-12-15 04:00-05:00",
        "2026-12-15T14:30+05:30", "2026-12-14T23:00:00-10:00", "2026-12-15T09:00+00:00"}) {
    for (const char* zone : {CENTRAL_EUROPE, US_EAST, INDIA}) {
      ScopedTimeZone::set(zone);
      EXPECT_EQ(parse_local_moment(text), k0900Dec15Utc) << text << " in " << zone;
    }
  }
}

TEST_F(LocalMoment, RefusesWhatIsNoMoment) {
  for (const char* text :
       {"", "10:00", "15.12.2026", "2026-12-15T10", "2026-12-15T10:00:", "2026-12-15T10:00:10.",
        "2026-12-15T10:00:10.2500", "2026-12-15x", "2026-1-15", "2026-13-01", "2026-00-10",
        "2026-11-31", "2026-02-29", "2026-12-15T24:00", "2026-12-15T10:60", "2026-12-15T10:00:60",
        // offsets: only after a time of day, whole, in range, nothing after
        "2026-12-15Z", "2026-12-15+01:00", "2026-12-15T10:00z", "2026-12-15T10:00+1",
        "2026-12-15T10:00+01:0", "2026-12-15T10:00+24:00", "2026-12-15T10:00+01:60",
        "2026-12-15T10:00 +01:00", "2026-12-15T10:00+01:00Z", "2026-12-15T10:00:10.250Zx",
        "2026-12-15T10:00:10.+01:00"}) {
    EXPECT_EQ(read_moment(text).kind, MomentReading::Kind::None) << text;
    EXPECT_EQ(parse_local_moment(text), std::nullopt) << text;
  }
}

// The hour the clocks skip names no moment, the hour they repeat two: both are said, with
// the offsets that tell them apart, and those are taken.
TEST_F(LocalMoment, HourTheClocksSkipOrRepeatIsSaidAndAnOffsetChooses) {
  const MomentReading skipped = read_moment("2026-03-29T02:30");
  EXPECT_EQ(skipped.kind, MomentReading::Kind::Skipped);
  EXPECT_EQ(moment_trouble("2026-03-29T02:30", skipped),
            "\"2026-03-29T02:30\" does not come in this time zone (the clocks go forward)");

  const MomentReading twice = read_moment("2026-10-25T02:30:00.5");
  EXPECT_EQ(twice.kind, MomentReading::Kind::Twice);
  EXPECT_EQ(twice.ms, k0030Oct25Utc + 500);
  EXPECT_EQ(twice.later_ms, k0030Oct25Utc + kHour + 500);
  EXPECT_EQ(parse_local_moment("2026-10-25T02:30:00.5"), std::nullopt);
  EXPECT_EQ(moment_trouble("2026-10-25T02:30:00.5", twice),
            "\"2026-10-25T02:30:00.5\" comes twice in this time zone (the clocks go back): say "
            "2026-10-25T02:30:00.5+02:00 or 2026-10-25T02:30:00.5+01:00");
  EXPECT_EQ(parse_local_moment("2026-10-25T02:30:00.5+02:00"), twice.ms);
  EXPECT_EQ(parse_local_moment("2026-10-25T02:30:00.5+01:00"), twice.later_ms);
  EXPECT_EQ(moment_trouble("2026-10-25T02:30", read_moment("2026-10-25T02:30")),
            "\"2026-10-25T02:30\" comes twice in this time zone (the clocks go back): say "
            "2026-10-25T02:30+02:00 or 2026-10-25T02:30+01:00");
  EXPECT_EQ(moment_trouble("2026-10-25T02:30", read_moment("2026-10-25T02:30+01:00")), "");

  // Just outside the repeated hour every time is one.
  EXPECT_EQ(parse_local_moment("2026-10-25T01:59:59.999"), k0030Oct25Utc - 30 * 60000 - 1);
  EXPECT_EQ(parse_local_moment("2026-10-25T03:00"), k0030Oct25Utc + kHour + 30 * 60000);
  // A time zone without clock changes has no such hour.
  ScopedTimeZone::set(INDIA);
  EXPECT_EQ(read_moment("2026-10-25T02:30").kind, MomentReading::Kind::One);
}

TEST_F(LocalMoment, PrintsTheOffsetSoThatWhatItPrintsReadsBackInAnyZone) {
  const struct {
    const char* zone;
    std::int64_t ms;
    const char* printed;
    bool comes_twice;
  } cases[] = {
      {CENTRAL_EUROPE, k0900Dec15Utc + 250, "2026-12-15T10:00:00.250+01:00", false},
      {CENTRAL_EUROPE, k0030Oct25Utc, "2026-10-25T02:30:00.000+02:00", true},
      {CENTRAL_EUROPE, k0030Oct25Utc + kHour, "2026-10-25T02:30:00.000+01:00", true},
      {CENTRAL_EUROPE, k0030Oct25Utc + 2 * kHour, "2026-10-25T03:30:00.000+01:00", false},
      {US_EAST, k0900Dec15Utc, "2026-12-15T04:00:00.000-05:00", false},
      {INDIA, k0900Dec15Utc, "2026-12-15T14:30:00.000+05:30", false},
      {"UTC0", k0900Dec15Utc, "2026-12-15T09:00:00.000+00:00", false},
  };
  for (const auto& c : cases) {
    ScopedTimeZone::set(c.zone);
    EXPECT_EQ(format_moment(c.ms), c.printed) << c.zone;
    EXPECT_EQ(local_time_comes_twice(c.ms), c.comes_twice) << c.printed;
  }
  // Every quarter hour across the autumn change, printed in one zone and read in each.
  for (std::int64_t ms = k0030Oct25Utc - 3 * kHour; ms <= k0030Oct25Utc + 3 * kHour;
       ms += kHour / 4) {
    for (const char* printed_in : {CENTRAL_EUROPE, US_EAST, INDIA}) {
      ScopedTimeZone::set(printed_in);
      const std::string printed = format_moment(ms);
      for (const char* read_in : {CENTRAL_EUROPE, US_EAST, INDIA}) {
        ScopedTimeZone::set(read_in);
        EXPECT_EQ(parse_local_moment(printed), ms) << printed << " read in " << read_in;
      }
    }
  }
}

}  // namespace
}  // namespace orvanta::test

// Moments typed on the command line and printed back: the forms taken, and what is refused.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "chunk_files/local_moment.h"

namespace orvanta::test {
namespace {

// Central European time with its clock changes, spelled out so that no time zone database
// is needed: on 29 Mar 2026 the clocks jump from 02:00 to 03:00.
class LocalMoment : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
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
  };
  for (const auto& c : cases) {
    const auto ms = parse_local_moment(c.text);
    ASSERT_TRUE(ms) << c.text;
    EXPECT_EQ(format_local_moment(*ms), c.printed) << c.text;
  }
  // Local time: 10:00 in Central European winter time is 09:00 UTC.
  EXPECT_EQ(parse_local_moment("2026-12-15T10:00"), 1797325200000);
  EXPECT_EQ(*parse_local_moment("2026-12-15T10:00:10.250") - *parse_local_moment("2026-12-15"),
            36010250);
  // Across the clock change, a summer hour is one hour shorter in UTC.
  EXPECT_EQ(*parse_local_moment("2026-03-29T03:00") - *parse_local_moment("2026-03-29T01:59"),
            60000);
}

TEST_F(LocalMoment, RefusesWhatIsNoMoment) {
  for (const char* text :
       {"", "10:00", "15.12.2026", "2026-12-15T10", "2026-12-15T10:00:", "2026-12-15T10:00:10.",
        "2026-12-15T10:00:10.2500", "2026-12-15T10:00Z", "2026-12-15T10:00:10+01:00", "2026-12-15x",
        "2026-1-15", "2026-13-01", "2026-00-10", "2026-11-31", "2026-02-29", "2026-12-15T24:00",
        "2026-12-15T10:60", "2026-12-15T10:00:60",
        // skipped by the clock change
        "2026-03-29T02:30"}) {
    EXPECT_EQ(parse_local_moment(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace orvanta::test

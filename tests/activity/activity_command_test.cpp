// SPDX-License-Identifier: GPL-2.0-or-later
// `orvanta --activity`: the intervals of a recordings folder as lines, over the range asked,
// and what it says when it cannot answer.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_files/chunk_names.h"
#include "chunk_files/local_moment.h"
#include "headless/activity_command.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// Only for literals known to parse, as the result is dereferenced without a check.
std::int64_t at(const char* local) { return *parse_local_moment(local); }

// A recording named for its start, with scores a quarter second apart from `first_ms`.
void record(const fs::path& dir, const char* chunk, std::int64_t first_ms,
            const std::vector<float>& scores) {
  // The temporary stream closes at the end of this statement, so the chunk is on disk before its
  // scores are written. Its content is a placeholder.
  std::ofstream(dir / chunk) << "video";
  std::ofstream out(activity_file_name((dir / chunk).string()));
  out << ACTIVITY_HEADER;
  // Sample i is stamped first_ms + 250 * i, so index 4 of a list starting at 10:04:59 falls on
  // 10:05:00.000.
  for (std::size_t i = 0; i < scores.size(); ++i)
    out << activity_line({first_ms + 250 * static_cast<std::int64_t>(i), scores[i]});
}

struct Printed {
  int status;
  std::string out, err;
};

// An empty `range` asks for everything; otherwise it holds FROM and, optionally, TO, as typed.
Printed print(const fs::path& dir, const std::vector<std::string>& range) {
  std::ostringstream out, err;
  const int status = print_activity(dir.string(), range, out, err);
  return {status, out.str(), err.str()};
}

class ActivityCommand : public ::testing::Test {
 protected:
  test::ScopedTimeZone zone_{test::CENTRAL_EUROPE};
  void SetUp() override {
    // cam0 moves from 10:00:01 into its next chunk until 10:05:02; cam2 moves twice, apart;
    // cam1 was recorded before scores were kept.
    record(dir_.path(), "cam0_20261215_100000.mp4", at("2026-12-15T10:04:59"),
           {0, 0, 0, 0, 0.5f, 0.25f});
    // Carries on where the first chunk's last sample ends, 10:05:00.500. The four zeros from .750
    // last one second and do not split the interval, which ends at 10:05:02.000, after the 0.3
    // sample.
    record(dir_.path(), "cam0_20261215_100500.mp4", at("2026-12-15T10:05:00.500"),
           {0.125f, 0, 0, 0, 0, 0.3f, 0, 0});
    // The scores above zero are at indexes 1 and 16, 10:00:02.250 and 10:00:06.000. The 3.5
    // seconds between them are long enough to keep two intervals.
    record(dir_.path(), "cam2_20261215_100001.mp4", at("2026-12-15T10:00:02"),
           {0, 0.04f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.06f});
    std::ofstream(dir_.path() / "cam1_20261215_100000.mp4") << "video";
    // Scores with no chunk of that name beside them: they must add no line to the output.
    std::ofstream(dir_.path() / "notes.activity") << ACTIVITY_HEADER << "0 1\n";
  }
  test::TempDir dir_;
};

TEST_F(ActivityCommand, PrintsEachCamerasIntervalsOldestFirstAcrossItsChunks) {
  const Printed all = print(dir_.path(), {});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.out,
            "cam2\t2026-12-15T10:00:02.250+01:00\t2026-12-15T10:00:02.500+01:00\t0.040\n"
            "cam2\t2026-12-15T10:00:06.000+01:00\t2026-12-15T10:00:06.250+01:00\t0.060\n"
            "cam0\t2026-12-15T10:05:00.000+01:00\t2026-12-15T10:05:02.000+01:00\t0.500\n");
}

// The range cuts intervals at its ends; FROM alone runs to the end.
TEST_F(ActivityCommand, RangeCutsIntervalsAtItsEnds) {
  const struct {
    std::vector<std::string> range;
    std::string out;
  } cases[] = {
      {{"2026-12-15T10:00:03"},
       "cam2\t2026-12-15T10:00:06.000+01:00\t2026-12-15T10:00:06.250+01:00\t0.060\n"
       "cam0\t2026-12-15T10:05:00.000+01:00\t2026-12-15T10:05:02.000+01:00\t0.500\n"},
      {{"2026-12-15T10:05:00.250", "2026-12-15T10:05:01.750"},
       "cam0\t2026-12-15T10:05:00.250+01:00\t2026-12-15T10:05:00.750+01:00\t0.250\n"},
      {{"2026-12-15 10:05:01", "2026-12-15T11:00"},
       "cam0\t2026-12-15T10:05:01.750+01:00\t2026-12-15T10:05:02.000+01:00\t0.300\n"},
      {{"2026-12-16"}, ""},
  };
  for (const auto& c : cases) {
    const Printed p = print(dir_.path(), c.range);
    EXPECT_EQ(p.status, 0) << c.range[0];
    EXPECT_EQ(p.out, c.out) << c.range[0];
  }
}

TEST_F(ActivityCommand, SaysWhyItCannotAnswer) {
  const test::TempDir empty;
  const struct {
    fs::path folder;
    std::vector<std::string> range;
    int status;
    std::string said;
  } cases[] = {
      {dir_.path(), {"yesterday"}, 2, "not a time: \"yesterday\""},
      {dir_.path(),
       {"2026-12-15T10:00", "2026-02-30T10:00"},
       2,
       "not a time: \"2026-02-30T10:00\""},
      {dir_.path(),
       {"2026-12-15T10:00", "2026-12-15T10:00"},
       2,
       "empty range: 2026-12-15T10:00 is not after 2026-12-15T10:00"},
      {dir_.path(), {"2026-12-15T11:00", "2026-12-15T10:00"}, 2, "empty range"},
      {dir_.path(), {"2026-12-15", "2026-12-16", "2026-12-17"}, 2, "too many arguments"},
      {dir_.path(),
       {"2026-10-25T02:30", "2026-10-25T04:00"},
       2,
       "\"2026-10-25T02:30\" comes twice in this time zone (the clocks go back): say "
       "2026-10-25T02:30+02:00 or 2026-10-25T02:30+01:00\n"},
      {dir_.path(), {"2026-03-29T02:30"}, 2, "\"2026-03-29T02:30\" does not come"},
      {empty.path(), {}, 1, "no recordings in " + empty.str()},
      {empty.path() / "missing", {}, 1, "no recordings in"},
  };
  for (const auto& c : cases) {
    const Printed p = print(c.folder, c.range);
    const std::string what = c.range.empty() ? c.folder.string() : c.range.back();
    EXPECT_EQ(p.status, c.status) << what;
    EXPECT_EQ(p.out, "") << what;
    EXPECT_EQ(p.err.rfind("orvanta --activity: ", 0), 0u) << p.err;
    EXPECT_NE(p.err.find(c.said), std::string::npos) << p.err;
  }
}

// Recordings made in Central Europe across the night its clocks go back (02:00 to 03:00
// comes twice), asked about from there and from other time zones.
class ActivityElsewhere : public ::testing::Test {
 protected:
  static constexpr std::int64_t kMinute = 60'000;
  static constexpr std::int64_t k2345Utc = 1792885500000;  // 2026-10-24T23:45Z, 01:45 there

  // A chunk recorded from `start_ms` (UTC) for `minutes`, named as the recorder names it in
  // Central Europe; its scores say 0 at its start and end, 0.5 in `moving` (UTC, [from, to)).
  void record(int cam, std::int64_t start_ms, std::int64_t minutes,
              const std::vector<std::pair<std::int64_t, std::int64_t>>& moving) {
    std::string chunk;
    {
      test::ScopedTimeZone there(test::CENTRAL_EUROPE);
      chunk = free_file_name(chunk_file_name(
          dir_.str(), cam, local_time(TimePoint(std::chrono::milliseconds(start_ms)))));
    }
    const std::int64_t end_ms = start_ms + minutes * kMinute;
    std::ofstream(chunk) << "video";
    std::ofstream out(activity_file_name(chunk));
    out << ACTIVITY_HEADER << activity_line({start_ms, 0});
    for (const auto& [from, to] : moving)
      for (std::int64_t t = std::max(from, start_ms); t < std::min(to, end_ms); t += 250)
        out << activity_line({t, 0.5f});
    out << activity_line({end_ms - 250, 0});
  }

  void SetUp() override {
    // cam0 in five-minute chunks from 01:45 summer time to 03:15 winter time, moving before
    // the change, in each 02:10, across it (and a chunk's end) and after it; cam1 in one long
    // chunk from 22:00 the evening before, moving once in the night.
    for (std::int64_t t = k2345Utc; t < k2345Utc + 150 * kMinute; t += 5 * kMinute)
      record(0, t, 5, moving_);
    record(1, k2345Utc - 225 * kMinute, 300, {cam1_moving_});
  }

  test::TempDir dir_;
  // UTC: 01:50 and 02:10 summer time, 02:59:58 summer time to 02:00:03 winter time, 02:10 and
  // 03:05 winter time; cam1 moves at 02:20 summer time alone.
  const std::vector<std::pair<std::int64_t, std::int64_t>> moving_ = {
      {k2345Utc + 5 * kMinute, k2345Utc + 5 * kMinute + 2000},
      {k2345Utc + 25 * kMinute, k2345Utc + 25 * kMinute + 2000},
      {k2345Utc + 75 * kMinute - 2000, k2345Utc + 75 * kMinute + 3000},
      {k2345Utc + 85 * kMinute, k2345Utc + 85 * kMinute + 2000},
      {k2345Utc + 140 * kMinute, k2345Utc + 140 * kMinute + 2000},
  };
  const std::pair<std::int64_t, std::int64_t> cam1_moving_ = {k2345Utc + 35 * kMinute,
                                                              k2345Utc + 35 * kMinute + 1000};
};

// Every stretch is found from every time zone, at its moment in UTC; each line printed
// gives back exactly itself when its start and end are asked for, the repeated hour's too.
TEST_F(ActivityElsewhere, EveryStretchIsFoundAndPrintedAsAMomentThatCanBeAskedAgain) {
  for (const char* zone : {test::CENTRAL_EUROPE, test::US_EAST, test::INDIA, "UTC0"}) {
    SCOPED_TRACE(zone);
    test::ScopedTimeZone here(zone);
    const Printed all = print(dir_.path(), {});
    ASSERT_EQ(all.status, 0) << all.err;
    std::istringstream lines(all.out);
    std::vector<std::pair<std::int64_t, std::int64_t>> cam0;
    int cam1 = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string cam, start, end;
      ASSERT_TRUE(std::getline(fields, cam, '\t') && std::getline(fields, start, '\t') &&
                  std::getline(fields, end, '\t'))
          << line;
      const auto start_ms = parse_local_moment(start), end_ms = parse_local_moment(end);
      ASSERT_TRUE(start_ms && end_ms) << line;
      if (cam == "cam0") cam0.emplace_back(*start_ms, *end_ms);
      if (cam == "cam1") {
        ++cam1;
        EXPECT_EQ(std::pair(*start_ms, *end_ms), cam1_moving_) << line;
      }
      const Printed again = print(dir_.path(), {start, end});
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.out, line + "\n");
    }
    EXPECT_EQ(cam0, moving_) << all.out;
    EXPECT_EQ(cam1, 1) << all.out;
  }
}

// A range in one time zone, or in UTC, finds the stretches in it, whatever named the files.
TEST_F(ActivityElsewhere, RangeAskedFromAnotherTimeZoneFindsItsStretches) {
  const struct {
    const char* zone;
    std::vector<std::string> range;
    std::vector<std::int64_t> starts;  // of cam0's stretches, UTC
  } cases[] = {
      // The whole repeated hour, both times, from where it was recorded.
      {test::CENTRAL_EUROPE,
       {"2026-10-25T02:00+02:00", "2026-10-25T03:00+01:00"},
       {moving_[1].first, moving_[2].first, moving_[3].first}},
      // Its second time alone, from New York.
      {test::US_EAST,
       {"2026-10-24T21:00", "2026-10-24T22:00"},
       {k2345Utc + 75 * kMinute, moving_[3].first}},
      // Only what lies between two moments in UTC, cut at its ends: the stretch across the
      // change from its start, from India.
      {test::INDIA, {"2026-10-25T00:30Z", "2026-10-25T01:00Z"}, {moving_[2].first}},
      {test::INDIA, {"2026-10-25T06:00", "2026-10-25T06:30:01"}, {moving_[2].first}},
      {"UTC0",
       {"2026-10-25T01:00:02"},
       {k2345Utc + 75 * kMinute + 2000, moving_[3].first, moving_[4].first}},
      {test::US_EAST, {"2026-10-24T22:00"}, {moving_[4].first}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone + (" " + c.range[0]));
    test::ScopedTimeZone here(c.zone);
    const Printed p = print(dir_.path(), c.range);
    ASSERT_EQ(p.status, 0) << p.err;
    std::vector<std::int64_t> starts;
    std::istringstream lines(p.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("cam0\t", 0) != 0) continue;
      starts.push_back(*parse_local_moment(line.substr(5, line.find('\t', 5) - 5)));
    }
    EXPECT_EQ(starts, c.starts) << p.out;
  }
}

}  // namespace
}  // namespace orvanta

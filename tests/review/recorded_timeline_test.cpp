// SPDX-License-Identifier: GPL-2.0-or-later
// Every session of the folders on one timeline: where each session lies, what each camera has
// to show across them, which file plays when, and the local days they cover.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "review/recorded_timeline.h"
#include "review/timeline.h"
#include "support/time_zone.h"

namespace orvanta::test {
namespace {

constexpr double kS = 1000.0;

// A readable file of camera `cam` from `start` (seconds) for `length` seconds, in a session
// that began at `session` (seconds; negative: its file does not say).
RecordingFile file(int cam, double start, double length, double session = -1) {
  RecordingFile f;
  f.cam = cam;
  f.start_ms = static_cast<std::int64_t>(start * kS);
  f.duration_ms = static_cast<std::int64_t>(length * kS);
  f.exact_start = true;
  f.session_ms = session >= 0 ? static_cast<std::int64_t>(session * kS) : 0;
  f.readable = true;
  f.bytes = 1000;
  f.path = "cam" + std::to_string(cam) + "_" + std::to_string(f.start_ms) + ".mp4";
  return f;
}

struct Stretch {
  double start, end;
  Footage footage;
  bool operator==(const Stretch& o) const {
    return start == o.start && end == o.end && footage == o.footage;
  }
};
void PrintTo(const Stretch& s, std::ostream* os) {
  *os << "{" << s.start << ", " << s.end << ", " << static_cast<int>(s.footage) << "}";
}

constexpr Footage kNone = Footage::none;
constexpr Footage kRec = Footage::recorded;

struct TimelineCase {
  const char* name;
  std::vector<std::vector<RecordingFile>> folders;  // [0]: the recordings folder
  std::vector<std::pair<double, double>> parts;     // start, end (seconds)
  int track;                                        // whose footage and files are looked at
  std::vector<Stretch> footage;
  std::vector<std::pair<double, std::string>> plays;  // moment => file ("": none)
};

class WholeTimeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(WholeTimeline, PartsFootageAndFiles) {
  const TimelineCase& c = GetParam();
  std::vector<FolderSessions> folders;
  for (size_t i = 0; i < c.folders.size(); ++i)
    folders.push_back({i == 0 ? "rec" : "garage", group_sessions(c.folders[i])});
  const Session timeline = whole_timeline(merge_folders(folders));

  std::vector<std::pair<double, double>> parts;
  for (const SessionPart& part : timeline.parts)
    parts.emplace_back(static_cast<double>(part.start_ms) / kS,
                       static_cast<double>(part.end_ms) / kS);
  EXPECT_EQ(parts, c.parts);

  std::vector<Stretch> footage;
  for (const FootageStretch& s : footage_stretches(timeline, c.track))
    footage.push_back(
        {static_cast<double>(s.start_ms) / kS, static_cast<double>(s.end_ms) / kS, s.footage});
  EXPECT_EQ(footage, c.footage);

  for (const auto& [t, expected] : c.plays) {
    SCOPED_TRACE(t);
    const Position at = locate(timeline, c.track, static_cast<std::int64_t>(t * kS));
    EXPECT_EQ(at.file < 0 ? "" : timeline.files[static_cast<size_t>(at.file)].path, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeTimeline,
    ::testing::Values(
        // Continuous recording: each session begins where the one before ended, one file
        // plays after the other, no gap shows.
        TimelineCase{"SessionsBackToBack",
                     {{file(0, 1000, 60, 1000), file(0, 1060, 60, 1060), file(0, 1120, 60, 1120)}},
                     {{1000, 1060}, {1060, 1120}, {1120, 1180}},
                     0,
                     {{1000, 1180, kRec}},
                     {{1059.99, "cam0_1000000.mp4"},
                      {1060, "cam0_1060000.mp4"},
                      {1180, "cam0_1120000.mp4"}}},
        // An hour between two sessions is an hour of nothing; the last picture of the first is
        // held to its session's end, no further.
        TimelineCase{"GapBetweenSessions",
                     {{file(0, 0, 60), file(0, 3600, 60)}},
                     {{0, 60}, {3600, 3660}},
                     0,
                     {{0, 60.001, kRec}, {60.001, 3600, kNone}, {3600, 3660, kRec}},
                     {{30, "cam0_0.mp4"},
                      {60, "cam0_0.mp4"},
                      {60.5, ""},
                      {1800, ""},
                      {3600, "cam0_3600000.mp4"}}},
        // Another folder's camera overlapping the recordings folder's: one session of two
        // tracks; the other folder's camera keeps its track in a later session of its own.
        TimelineCase{
            "OverlappingFolders",
            {{file(0, 0, 60), file(0, 500, 60)}, {file(0, 30, 60), file(0, 1000, 60)}},
            {{0, 90}, {500, 560}, {1000, 1060}},
            1,
            {{0, 30, kNone}, {30, 90.001, kRec}, {90.001, 1000, kNone}, {1000, 1060, kRec}},
            {{20, ""}, {45, "cam0_30000.mp4"}, {530, ""}, {1030, "cam0_1000000.mp4"}}},
        // The clock put forward an hour while recording: the recorder's next chunk says an
        // hour later, and the hour between holds nothing.
        TimelineCase{"ClockPutForward",
                     {{file(0, 0, 60, 0), file(0, 3660, 60, 0)}},
                     {{0, 60}, {3660, 3720}},
                     0,
                     {{0, 60.001, kRec}, {60.001, 3660, kNone}, {3660, 3720, kRec}},
                     {{30, "cam0_0.mp4"}, {3700, "cam0_3660000.mp4"}}},
        // The clock put back an hour: the next chunk's times lie before the first's, and
        // there it is on the timeline, as written down; nothing is left out.
        TimelineCase{"ClockPutBack",
                     {{file(0, 3600, 60, 3600), file(0, 60, 60, 3600)}},
                     {{60, 120}, {3600, 3660}},
                     0,
                     {{60, 120.001, kRec}, {120.001, 3600, kNone}, {3600, 3660, kRec}},
                     {{90, "cam0_60000.mp4"}, {3630, "cam0_3600000.mp4"}}},
        // Put back by less than a chunk: the later recording, under times already passed,
        // plays where the two overlap.
        TimelineCase{"ClockPutBackIntoTheChunk",
                     {{file(0, 1000, 60, 1000), file(0, 1030, 60, 1000)}},
                     {{1000, 1090}},
                     0,
                     {{1000, 1090, kRec}},
                     {{1010, "cam0_1000000.mp4"}, {1040, "cam0_1030000.mp4"}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Two sessions overlapping (the second recorded after a clock was put back): where both
// cover a moment the one begun last plays; a gap after both is a gap.
TEST(WholeTimeline, OverlappingPartsThePartBegunLastPlays) {
  Session a, b, c;
  a.start_ms = 0, a.end_ms = 100000, a.cams = {0}, a.files = {file(0, 0, 100)};
  b.start_ms = 50000, b.end_ms = 60000, b.cams = {0}, b.files = {file(0, 50, 10)};
  c.start_ms = 200000, c.end_ms = 210000, c.cams = {0}, c.files = {file(0, 200, 10)};
  const Session timeline = whole_timeline({c, b, a});
  ASSERT_EQ(timeline.parts.size(), 3u);
  const std::pair<double, int> cases[] = {{10, 0},  {55, 1},   {60, 1},  {70, 0},
                                          {100, 0}, {150, -1}, {205, 2}, {211, -1}};
  for (const auto& [t, part] : cases) {
    SCOPED_TRACE(t);
    EXPECT_EQ(part_at(timeline, static_cast<std::int64_t>(t * kS)), part);
  }
  EXPECT_EQ(part_at_or_after(timeline, 150000), 2);
  EXPECT_EQ(part_at_or_after(timeline, 211000), -1);
  using Gap = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(timeline_gaps(timeline), std::vector<Gap>{Gap(100000, 200000)})
      << "the short part inside the long one leaves no gap";
  EXPECT_EQ(part_session(timeline, 1).files.size(), 1u);
  EXPECT_EQ(part_session(timeline, 1).files[0].path, "cam0_50000.mp4");
}

// The days a timeline covers, in local time: across midnight, and on the day the clocks go
// forward (23 hours long).
TEST(FootageDays, LocalDaysAndWhatTheyHold) {
  ScopedTimeZone zone(CENTRAL_EUROPE);
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> parts;  // seconds since 1970
    std::vector<std::tuple<int, int, std::int64_t, std::int64_t, std::int64_t>> days;
  };
  // 2026-12-15 23:59 CET to 00:01 the next day; 2026-03-28 23:30 to 2026-03-30 01:30 CEST.
  const Case cases[] = {
      {"AcrossMidnight",
       {{1797375540, 1797375660}},
       {{12, 15, 1797289200, 1797375600, 60}, {12, 16, 1797375600, 1797462000, 60}}},
      {"DayTheClocksGoForward",
       {{1774737000, 1774827000}},
       {{3, 28, 1774652400, 1774738800, 1800},
        {3, 29, 1774738800, 1774821600, 23 * 3600},
        {3, 30, 1774821600, 1774908000, 5400}}},
      // Overlapping parts count once; a day between two parts holds nothing and is not listed.
      {"OverlapAndEmptyDay",
       {{1797375600, 1797375700}, {1797375650, 1797375800}, {1797462000 + 7200, 1797462000 + 7260}},
       {{12, 16, 1797375600, 1797462000, 200}, {12, 17, 1797462000, 1797548400, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session timeline;
    for (const auto& [from, to] : c.parts)
      timeline.parts.push_back({from * 1000, to * 1000, 0, 0, to * 1000});
    std::vector<std::tuple<int, int, std::int64_t, std::int64_t, std::int64_t>> got;
    for (const FootageDay& day : footage_days(timeline))
      got.emplace_back(day.month, day.day, day.start_ms / 1000, day.end_ms / 1000,
                       day.footage_ms / 1000);
    EXPECT_EQ(got, c.days);
  }
}

// A day later is the same time of day, 23 hours later across the clocks going forward.
TEST(FootageDays, ADayLaterKeepsTheTimeOfDay) {
  ScopedTimeZone zone(CENTRAL_EUROPE);
  const std::int64_t saturday_14h = 1774702800LL * 1000 + 250;  // 2026-03-28 14:00:00.250 CET
  EXPECT_EQ(add_local_days(saturday_14h, 1), 1774785600LL * 1000 + 250);
  EXPECT_EQ(add_local_days(1774785600LL * 1000 + 250, -1), saturday_14h);
  EXPECT_EQ(local_day_start(saturday_14h), 1774652400LL * 1000);
  EXPECT_EQ(local_day_start(1774785600LL * 1000), 1774738800LL * 1000);
}

}  // namespace
}  // namespace orvanta::test

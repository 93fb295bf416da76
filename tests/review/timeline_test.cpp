// SPDX-License-Identifier: GPL-2.0-or-later
// What Review's timeline shows and where its jumps land, without a widget: each camera's
// footage, the activity under each pixel, next and previous activity, the marked range.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "review/timeline.h"

namespace orvanta::test {
namespace {

constexpr std::int64_t kS = 1000;

// A file of camera `cam` from `start` for `length` (seconds after 0).
RecordingFile file(int cam, double start, double length, bool readable = true) {
  RecordingFile f;
  f.cam = cam;
  f.start_ms = static_cast<std::int64_t>(start * kS);
  f.duration_ms = readable ? static_cast<std::int64_t>(length * kS) : 0;
  f.readable = readable;
  f.path = "cam" + std::to_string(cam) + "_" + std::to_string(f.start_ms) + ".mp4";
  return f;
}

struct Stretch {
  double start, end;  // seconds
  Footage footage;
  bool operator==(const Stretch& o) const {
    return start == o.start && end == o.end && footage == o.footage;
  }
};
std::ostream& operator<<(std::ostream& os, const Stretch& s) {
  const char* kinds[] = {"none", "recorded", "unreadable"};
  return os << kinds[static_cast<int>(s.footage)] << " " << s.start << "-" << s.end;
}

struct FootageCase {
  const char* name;
  std::vector<RecordingFile> files;
  double end;  // the session's end; it starts at 0
  int cam;
  std::vector<Stretch> stretches;
};
std::ostream& operator<<(std::ostream& os, const FootageCase& c) { return os << c.name; }

class CameraFootage : public ::testing::TestWithParam<FootageCase> {};

TEST_P(CameraFootage, StretchesAsTheTileShowsThem) {
  const FootageCase& c = GetParam();
  Session session;
  session.start_ms = 0;
  session.end_ms = static_cast<std::int64_t>(c.end * kS);
  session.files = c.files;
  std::vector<Stretch> got;
  for (const FootageStretch& s : footage_stretches(session, c.cam)) {
    got.push_back(
        {static_cast<double>(s.start_ms) / kS, static_cast<double>(s.end_ms) / kS, s.footage});
  }
  EXPECT_EQ(got, c.stretches);
}

constexpr Footage kNone = Footage::none;
constexpr Footage kRec = Footage::recorded;
constexpr Footage kBad = Footage::unreadable;

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraFootage,
    ::testing::Values(
        // The next chunk's first frame a little after the last one's end: no gap shows.
        FootageCase{
            "ChunksBackToBack", {file(0, 0, 60), file(0, 60.04, 5)}, 65.04, 0, {{0, 65.04, kRec}}},
        FootageCase{"LateAndEarly",
                    {file(0, 0, 65), file(2, 10, 20)},
                    65,
                    2,
                    {{0, 10, kNone}, {10, 31, kRec}, {31, 65, kNone}}},
        // A camera that stopped with the others, a little earlier, shows to the end.
        FootageCase{
            "StoppedWithTheOthers", {file(0, 0, 65), file(1, 0, 63)}, 65, 1, {{0, 65, kRec}}},
        FootageCase{"GapInTheMiddle",
                    {file(0, 0, 20), file(0, 40, 25)},
                    65,
                    0,
                    {{0, 21, kRec}, {21, 40, kNone}, {40, 65, kRec}}},
        // An unreadable file stands for its camera until the camera's next file.
        FootageCase{"UnreadableUntilTheNextFile",
                    {file(0, 0, 20), file(0, 20, 0, false), file(0, 40, 25)},
                    65,
                    0,
                    {{0, 20, kRec}, {20, 40, kBad}, {40, 65, kRec}}},
        FootageCase{"OtherCamerasFilesDoNotCount", {file(0, 0, 65)}, 65, 3, {{0, 65, kNone}}}));

// Where a session opens: where every camera that has footage shows a picture, else where
// most of them do.
TEST(SessionOpening, WhereEveryCameraWithFootageShowsAPicture) {
  struct Case {
    const char* name;
    std::vector<RecordingFile> files;
    double opens;  // seconds
  };
  const Case cases[] = {
      {"OneFileEarly",
       {file(0, 0, 60), file(1, 0.05, 60), file(2, 0.05, 60), file(3, 0.05, 60)},
       0.05},
      {"AllTogether", {file(0, 0, 60), file(1, 0, 60)}, 0},
      {"SlowCamera", {file(0, 0, 60), file(1, 2.5, 60)}, 2.5},
      // A camera that began 10 s later is not waited for: the others' first 10 s would be
      // passed over.
      {"CameraBeganLater", {file(0, 0, 60), file(1, 0.2, 60), file(2, 10, 50)}, 0.2},
      // A camera that never recorded is no reason to wait; an unreadable file is none either.
      {"OnlyCamerasWithFootage", {file(0, 0, 60), file(2, 2, 58), file(1, 5, 0, false)}, 2},
      {"UnreadableFirstFile",
       {file(0, 0, 60), file(1, 0, 0, false), file(1, 1.5, 0.5), file(1, 30, 30)},
       1.5},
      // Camera 1's footage is over before camera 2's begins: no moment shows all three; the
      // first that shows two.
      {"NeverAllAtOnce", {file(0, 0, 60), file(1, 0.5, 0.3), file(2, 2, 20)}, 0.5},
      {"NothingReadable", {file(0, 0, 0, false)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.start_ms = 0;
    session.end_ms = 60 * kS;
    session.files = c.files;
    EXPECT_EQ(opening_moment(session), static_cast<std::int64_t>(c.opens * kS));
  }
}

struct PeakCase {
  const char* name;
  std::vector<ActivitySample> samples;
  std::int64_t from;
  double ms_per_column;
  int columns;
  std::vector<float> peaks;
};
std::ostream& operator<<(std::ostream& os, const PeakCase& c) { return os << c.name; }

class ActivityColumns : public ::testing::TestWithParam<PeakCase> {};

TEST_P(ActivityColumns, HighestScoreUnderEachColumn) {
  const PeakCase& c = GetParam();
  EXPECT_EQ(column_peaks(c.samples, c.from, c.ms_per_column, c.columns), c.peaks);
}

// Four scores a second, as the scorer keeps them.
const std::vector<ActivitySample> kQuarters = {
    {0, 0.1f},    {250, 0.3f},  {500, 0.2f},  {750, 0.0f},
    {1000, 0.0f}, {1250, 0.5f}, {1500, 0.0f}, {1750, 0.0f},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivityColumns,
    ::testing::Values(
        PeakCase{"SecondsTakeTheHighestOfTheirScores", kQuarters, 0, 1000, 2, {0.3f, 0.5f}},
        // Zoomed in, a score fills the columns until the next.
        PeakCase{"ZoomedInAScoreHolds", kQuarters, 1000, 125, 6, {0, 0, 0.5f, 0.5f, 0, 0}},
        // A score before the window still reaches into it.
        PeakCase{"ScoreBeforeTheWindowReachesIn", kQuarters, 1300, 100, 3, {0.5f, 0.5f, 0}},
        // Scoring that stopped for a while (the camera stalled) shows nothing there.
        PeakCase{"HoldsNoLongerThanTwoSeconds",
                 {{0, 0.4f}, {10000, 0.4f}},
                 0,
                 1000,
                 12,
                 {0.4f, 0.4f, 0, 0, 0, 0, 0, 0, 0, 0, 0.4f, 0.4f}},
        PeakCase{"AfterTheLastScoreNothing", kQuarters, 4000, 1000, 2, {0, 0}},
        PeakCase{"NoScores", {}, 0, 1000, 3, {0, 0, 0}},
        PeakCase{"NoColumns", kQuarters, 0, 1000, 0, {}}));

// Days across, the scores summed up by ten seconds say what all of them say, column by column:
// a day of someone passing now and then (four scores a second, gaps in the scoring too), at
// columns of 10 s, 1 min and 1 h from a whole bucket.
TEST(ActivityColumns, SummedUpScoresSayTheSameDaysAcross) {
  std::vector<ActivitySample> day;
  for (std::int64_t t = 0; t < 86400 * kS; t += 250) {
    if (t / kS % 977 < 5) continue;  // not scored for a few seconds now and then
    const double phase = static_cast<double>(t) / 60000.0;
    const double moving = std::sin(phase) * std::sin(phase * 0.37);
    day.push_back({t, moving > 0.4 ? static_cast<float>(moving - 0.4) : 0.0f});
  }
  const std::vector<ActivitySample> coarse = coarse_peaks(day);
  EXPECT_LT(coarse.size(), day.size() / 40);
  for (const double column : {10000.0, 60000.0, 3600000.0}) {
    SCOPED_TRACE(column);
    const int columns = static_cast<int>(86400 * kS / column);
    const std::vector<float> all = column_peaks(day, 0, column, columns);
    const std::vector<float> summed = column_peaks(coarse, 0, column, columns, COARSE_BUCKET_MS);
    ASSERT_EQ(summed.size(), all.size());
    int differ = 0;
    for (size_t c = 0; c < all.size(); ++c) differ += all[c] != summed[c];
    // Only where a score held on (2 s) into the next column's first bucket.
    EXPECT_LE(differ, columns / 50);
  }
  const std::vector<ActivitySample> example{{10200, 0.1f}, {13000, 0.3f}, {25000, 0.0f}};
  ASSERT_EQ(coarse_peaks(example).size(), 1u);
  EXPECT_EQ(coarse_peaks(example)[0].t_ms, 10000);
  EXPECT_EQ(coarse_peaks(example)[0].score, 0.3f);
}

std::vector<ActivityInterval> intervals() {
  // Camera 0 at 10–20 s and 40–45 s, camera 1 at 15–30 s and 40–50 s, out of order.
  return {{1, 40 * kS, 50 * kS, 0.3f},
          {0, 10 * kS, 20 * kS, 0.2f},
          {1, 15 * kS, 30 * kS, 0.5f},
          {0, 40 * kS, 45 * kS, 0.1f}};
}

TEST(NoSignalFootage, LaidOverWhatIsRecordedOnly) {
  using F = Footage;
  const std::vector<FootageStretch> footage = {
      {0, 10, F::none}, {10, 60, F::recorded}, {60, 70, F::unreadable}, {70, 90, F::recorded}};
  const struct {
    const char* what;
    std::vector<NoSignal> silent;
    std::vector<FootageStretch> shown;
  } cases[] = {
      {"none", {}, footage},
      {"inside a recording",
       {{20, 35}},
       {{0, 10, F::none},
        {10, 20, F::recorded},
        {20, 35, F::no_signal},
        {35, 60, F::recorded},
        {60, 70, F::unreadable},
        {70, 90, F::recorded}}},
      {"across a file that cannot be read, to the end",
       {{50, 90}},
       {{0, 10, F::none},
        {10, 50, F::recorded},
        {50, 60, F::no_signal},
        {60, 70, F::unreadable},
        {70, 90, F::no_signal}}},
      {"two, touching",
       {{10, 30}, {30, 60}},
       {{0, 10, F::none}, {10, 60, F::no_signal}, {60, 70, F::unreadable}, {70, 90, F::recorded}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<FootageStretch> shown = with_no_signal(footage, c.silent);
    ASSERT_EQ(shown.size(), c.shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].start_ms, c.shown[i].start_ms) << i;
      EXPECT_EQ(shown[i].end_ms, c.shown[i].end_ms) << i;
      EXPECT_EQ(shown[i].footage, c.shown[i].footage) << i;
    }
  }
}

TEST(ActivityJumps, NextAndPreviousStartOfAnyCamera) {
  struct Case {
    double at;  // seconds
    std::optional<double> next, previous;
  };
  const std::optional<double> none;
  const Case cases[] = {
      {0, 10, none},  {10, 15, none},                  // on a start: the next one, not the same
      {12, 15, 10},   {15, 40, 10},   {15.5, 40, 10},  // just after a start: the one before it
      {16.5, 40, 15},                  // a while after: back to where this one began
      {39.9, 40, 15}, {40, none, 15},  // two cameras beginning together are one start
      {60, none, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const auto at = static_cast<std::int64_t>(c.at * kS);
    const auto ms = [](std::optional<double> s) -> std::optional<std::int64_t> {
      if (!s) return std::nullopt;
      return static_cast<std::int64_t>(*s * kS);
    };
    EXPECT_EQ(next_activity_start(intervals(), at), ms(c.next));
    EXPECT_EQ(previous_activity_start(intervals(), at), ms(c.previous));
  }
  EXPECT_EQ(next_activity_start({}, 0), std::nullopt);
  EXPECT_EQ(previous_activity_start({}, 100 * kS), std::nullopt);
}

// Four cameras that see one person a quarter second apart are one stop, at the first of
// them, both ways; starts further from a run's first than a second are a stop of their own.
TEST(ActivityJumps, StartsWithinASecondAreOneStopAtTheEarliest) {
  const auto at = [](double s) { return static_cast<std::int64_t>(s * kS); };
  const std::vector<ActivityInterval> seen = {
      {2, at(10.5), at(14), 0.2f},  {0, at(10), at(20), 0.3f}, {1, at(10.25), at(13), 0.4f},
      {3, at(10.75), at(12), 0.1f}, {0, at(30), at(31), 0.1f}, {1, at(30.6), at(32), 0.1f},
      {2, at(31.2), at(33), 0.1f},  {0, at(50), at(51), 0.1f},
  };
  EXPECT_EQ(activity_stops(seen), (std::vector<std::int64_t>{at(10), at(30), at(31.2), at(50)}));
  struct Case {
    double from, next, previous;  // -1: none
  };
  const Case cases[] = {
      {0, 10, -1},    {10, 30, -1},  // N from the first start passes over the others
      {10.3, 30, -1}, {13, 30, 10},  // P lands on the earliest start, not the latest
      {31.2, 50, 30}, {32.5, 50, 31.2}, {55, -1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const auto ms = [&](double s) -> std::optional<std::int64_t> {
      if (s < 0) return std::nullopt;
      return at(s);
    };
    EXPECT_EQ(next_activity_start(seen, at(c.from)), ms(c.next));
    EXPECT_EQ(previous_activity_start(seen, at(c.from)), ms(c.previous));
  }
}

TEST(MarkedRangeEdits, StartAndEndInAnyOrder) {
  using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
  struct Op {
    char kind;  // 'I' start, 'O' end, 'D' drag from a to b, 'C' clear
    std::int64_t a, b = 0;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::optional<std::int64_t> start, end;
  };
  const Case cases[] = {
      {"Nothing", {}, std::nullopt, std::nullopt},
      {"StartAlone", {{'I', 10}}, 10, std::nullopt},
      {"StartThenEnd", {{'I', 10}, {'O', 20}}, 10, 20},
      {"EndThenStart", {{'O', 20}, {'I', 10}}, 10, 20},
      {"StartMovedLater", {{'I', 10}, {'O', 20}, {'I', 15}}, 15, 20},
      {"StartPastTheEndDropsTheEnd", {{'I', 10}, {'O', 20}, {'I', 25}}, 25, std::nullopt},
      {"EndBeforeTheStartDropsTheStart", {{'I', 10}, {'O', 20}, {'O', 5}}, std::nullopt, 5},
      {"EndOnTheStartDropsTheStart", {{'I', 10}, {'O', 10}}, std::nullopt, 10},
      {"DragBackwards", {{'D', 30, 12}}, 12, 30},
      {"DragReplacesMarks", {{'I', 1}, {'O', 2}, {'D', 5, 9}}, 5, 9},
      {"ClickWithoutDragClears", {{'I', 1}, {'O', 2}, {'D', 5, 5}}, std::nullopt, std::nullopt},
      {"Clear", {{'I', 1}, {'O', 2}, {'C', 0}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkedRange marks;
    for (const Op& op : c.ops) {
      switch (op.kind) {
        case 'I': marks.set_start(op.a); break;
        case 'O': marks.set_end(op.a); break;
        case 'D': marks.set(op.a, op.b); break;
        default: marks.clear(); break;
      }
    }
    EXPECT_EQ(marks.start(), c.start);
    EXPECT_EQ(marks.end(), c.end);
    const Range expected = c.start && c.end ? Range(std::make_pair(*c.start, *c.end)) : Range();
    EXPECT_EQ(marks.range(), expected);
  }
}

}  // namespace
}  // namespace orvanta::test

namespace orvanta::test {
namespace {

// Scores read file by file, summed up and made into stretches per file and joined, say what
// the scores of all the files at once say: wherever the files are cut, even inside a
// stretch of activity or a bucket of the summary, and whatever order they are read in.
TEST(FileByFile, SummaryAndStretchesAsOfAllScoresAtOnce) {
  // Five minutes of scores, four a second: bursts of activity with short and long pauses.
  std::vector<ActivitySample> all;
  for (std::int64_t t = 0; t < 300 * kS; t += ACTIVITY_SAMPLE_MS) {
    const std::int64_t s = t / kS;
    const bool moving = (s % 37 < 9) || (s % 11 == 3);
    all.push_back({1797326100000 + t, moving ? 0.01f * static_cast<float>(s % 23 + 2) : 0.0f});
  }
  const std::vector<ActivityInterval> whole = activity_intervals(2, all);
  const std::vector<ActivitySample> summary = coarse_peaks(all);
  ASSERT_GT(whole.size(), 5u);
  for (std::vector<double> cuts : std::vector<std::vector<double>>{
           {60, 120, 180, 240}, {4.25, 5.0, 77.75, 201.5}, {1.25}, {}}) {
    std::vector<std::vector<ActivitySample>> files(1);
    size_t next = 0;
    for (const ActivitySample& sample : all) {
      if (next < cuts.size() &&
          sample.t_ms - 1797326100000 >= static_cast<std::int64_t>(cuts[next] * kS)) {
        files.emplace_back();
        ++next;
      }
      files.back().push_back(sample);
    }
    std::reverse(files.begin(), files.end());  // the newest read first
    std::vector<ActivityInterval> intervals;
    std::vector<ActivitySample> coarse;
    for (const auto& scores : files) {
      for (const ActivityInterval& i : activity_intervals(2, scores)) intervals.push_back(i);
      for (const ActivitySample& c : coarse_peaks(scores)) coarse.push_back(c);
    }
    EXPECT_EQ(join_activity_intervals(intervals), whole) << cuts.size() << " cuts";
    EXPECT_EQ(join_coarse_peaks(coarse), summary) << cuts.size() << " cuts";
  }
}

// The scores kept one by one: around the view while a pixel is narrower than a bucket.
TEST(FineWindow, TheViewAndAsMuchEitherSideOnlyWhenZoomedIn) {
  struct Case {
    std::int64_t from, to;
    double ms_per_px;
    std::optional<std::pair<std::int64_t, std::int64_t>> want;
  } cases[] = {
      {600 * kS, 1200 * kS, 600.0, std::make_pair(0 * kS, 1800 * kS)},
      {600 * kS, 610 * kS, 10.0, std::make_pair(590 * kS, 620 * kS)},
      {0, 10000 * kS, 9999.0, std::make_pair(-10000 * kS, 20000 * kS)},
      {0, 10000 * kS, static_cast<double>(COARSE_BUCKET_MS), std::nullopt},  // the summary's
      {0, 7 * 86400 * kS, 600000.0, std::nullopt},                           // a week
      {5 * kS, 5 * kS, 1.0, std::nullopt},                                   // no view
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fine_window(c.from, c.to, c.ms_per_px), c.want) << c.from << " " << c.ms_per_px;
  }
}

// "Activity only" playback: where it goes on from each moment, a second's margin kept.
TEST(ActivityOnly, PlaysOnInsideActivityAndSkipsTheQuiet) {
  // Camera 0 moves 20–25 s and 60–61 s; camera 1 at 26.5–30 s (its margin meets camera 0's:
  // one stretch); then a session later, 3600–3601 s. Not in order.
  const std::vector<ActivityInterval> intervals{{1, 26500, 30000, 0.1f},
                                                {0, 60000, 61000, 0.1f},
                                                {0, 20000, 25000, 0.1f},
                                                {0, 3600000, 3601000, 0.1f}};
  struct Case {
    std::int64_t at;
    std::optional<std::int64_t> want;
  } cases[] = {
      {0, 19000},              // before all: a second before the first
      {19000, 19000},          // its margin plays
      {22000, 22000},          // inside
      {25500, 25500},          // between two that the margins join
      {31000 - 1, 31000 - 1},  // the last of camera 1's margin
      {31000, 59000},          // quiet: on to the next, a second early
      {45000, 59000},
      {61999, 61999},
      {62000, 3599000},  // across the time between sessions
      {3601999, 3601999},
      {3602000, std::nullopt},  // after the last: nothing more to play
  };
  for (const Case& c : cases)
    EXPECT_EQ(activity_only_position(intervals, c.at), c.want) << "at " << c.at;
  EXPECT_EQ(activity_only_position({}, 5000), std::nullopt);
  EXPECT_EQ(activity_only_position(intervals, 45000, 0), 60000) << "no margin";
}

}  // namespace
}  // namespace orvanta::test

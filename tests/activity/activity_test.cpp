// SPDX-License-Identifier: GPL-2.0-or-later
// Scores as stored and read back, and the stretches of activity they make.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "activity/activity.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

// The comparison is exact, so the samples hold just scores that the text keeps. A score is written
// to a thousandth: 0.001 comes back as itself, while 0.0004 is written as 0 and could not.
TEST(ActivityFile, LinesReadBackAsWritten) {
  const std::vector<ActivitySample> samples = {
      {1797326100000, 0}, {1797326100250, 0.125f}, {1797326100500, 1}, {1797326100750, 0.001f}};
  std::string text = ACTIVITY_HEADER;
  for (const ActivitySample& s : samples) text += activity_line(s);
  EXPECT_EQ(activity_line({1797326100250, 0.125f}), "1797326100250 0.125\n");
  EXPECT_EQ(activity_line({1797326100250, 0.0004f}), "1797326100250 0\n");
  EXPECT_EQ(parse_activity(text), samples);
}

// What a crash, another program or a clock set back leave in a file.
TEST(ActivityFile, ReadsOnlyWholeSensibleLines) {
  const std::string header = ACTIVITY_HEADER;
  // Each case pairs a file's text with the samples that must come out of it. A bad line costs only
  // itself, but text without the whole header gives nothing at all. The last line counts only with
  // its newline: "1250 0.2" would parse, yet it may be the front part of 0.25. Samples come out by
  // time, not in file order, as 2000 before 1000 shows.
  const struct {
    const char* what;
    std::string text;
    std::vector<ActivitySample> samples;
  } cases[] = {
      {"empty", "", {}},
      {"no header", "1000 0.5\n", {}},
      {"header alone", header, {}},
      {"cut off in its last line", header + "1000 0.5\n1250 0.2", {{1000, 0.5f}}},
      {"cut off in its header", std::string(ACTIVITY_HEADER).substr(0, 8), {}},
      {"a line of nonsense", header + "1000 0.5\nxyz\n1250 0.25\n", {{1000, 0.5f}, {1250, 0.25f}}},
      {"a score out of range", header + "1000 1.5\n1250 -0.1\n1500 0.75\n", {{1500, 0.75f}}},
      {"junk after the score", header + "1000 0.5x\n1250 0.5\n", {{1250, 0.5f}}},
      {"clock set back", header + "2000 0.5\n1000 0.25\n", {{1000, 0.25f}, {2000, 0.5f}}},
      {"an empty line where a crash cut one",
       header + "1000 0.5\n\n1250 0.25\n",
       {{1000, 0.5f}, {1250, 0.25f}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_activity(c.text), c.samples) << c.what;
}

// Stretches without signal share the scores file: each reader takes its own lines and passes
// over the other's, as a reader of scores from before they were kept does.
TEST(ActivityFile, NoSignalLinesLieAmongTheScores) {
  const std::string header = ACTIVITY_HEADER;
  EXPECT_EQ(no_signal_line({1797326110250, 1797326125000}),
            "nosignal 1797326110250 1797326125000\n");
  // The score at 1250 falls on the very start of the first stretch, and both parsers still return
  // their own line: neither kind of line cancels the other.
  const std::string mixed = header + "1000 0.5\n" + no_signal_line({1250, 16000}) + "1250 0\n" +
                            no_signal_line({17000, 18000});
  EXPECT_EQ(parse_activity(mixed), (std::vector<ActivitySample>{{1000, 0.5f}, {1250, 0}}));
  EXPECT_EQ(parse_no_signal(mixed), (std::vector<NoSignal>{{1250, 16000}, {17000, 18000}}));
  // The rules for scores hold here too: a header first, a newline at the end, nothing after the
  // last number, results sorted by start. Besides that, a stretch must have a length, so 1000 to
  // 1000 is dropped just as 2000 to 1000 is.
  const struct {
    const char* what;
    std::string text;
    std::vector<NoSignal> stretches;
  } cases[] = {
      {"no header", "nosignal 1000 2000\n", {}},
      {"cut off", header + "nosignal 1000 2000\nnosignal 3000 40", {{1000, 2000}}},
      {"ends before it starts", header + "nosignal 2000 1000\nnosignal 1000 1000\n", {}},
      {"junk after it", header + "nosignal 1000 2000x\nnosignal 1000\n", {}},
      {"clock set back",
       header + "nosignal 5000 6000\nnosignal 1000 2000\n",
       {{1000, 2000}, {5000, 6000}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_no_signal(c.text), c.stretches) << c.what;
  // no_signal_at answers with a pointer into the vector it is given, so the vector is kept in a
  // variable that outlives the checks. Comparing addresses shows which stretch was found. The
  // start is included and the end is not: 1250 is inside, 16000 is outside.
  const std::vector<NoSignal> stretches = parse_no_signal(mixed);
  EXPECT_EQ(no_signal_at(stretches, 1249), nullptr);
  EXPECT_EQ(no_signal_at(stretches, 1250), &stretches[0]);
  EXPECT_EQ(no_signal_at(stretches, 16000), nullptr) << "the end belongs to the next picture";
  EXPECT_EQ(no_signal_at(stretches, 17500), &stretches[1]);
}

// The directory is new and empty, so neither the recording nor its scores exist. A missing file
// reads as no samples, not as an error.
TEST(ActivityFile, RecordingWithoutScoresHasNone) {
  test::TempDir dir;
  EXPECT_TRUE(read_activity((dir.path() / "cam0_20261215_101500.mp4").string()).empty());
}

// Value i gets the time from_ms + i * ACTIVITY_SAMPLE_MS, so a value's place in the list decides
// when its interval starts and ends.
std::vector<ActivitySample> scores(std::int64_t from_ms, const std::vector<float>& values) {
  std::vector<ActivitySample> samples;
  for (std::size_t i = 0; i < values.size(); ++i)
    samples.push_back({from_ms + static_cast<std::int64_t>(i) * ACTIVITY_SAMPLE_MS, values[i]});
  return samples;
}

// Scores a quarter second apart from t = 0; 12 quiet scores are a 3 s pause.
TEST(ActivityIntervals, PausesShorterThanThreeSecondsKeepOneInterval) {
  // The two lengths lie on either side of the limit. With 0.1 at t = 0, which covers 0 to 250,
  // eleven quiet scores put the next active one at 3000, a gap of 2750 ms; twelve put it at 3250,
  // a gap of exactly 3000 ms, which already splits.
  const std::vector<float> quiet11(11, 0.0f);
  const std::vector<float> quiet12(12, 0.0f);
  const auto join = [](std::vector<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // An interval holds the number passed in, its start, its end and its peak. The end is the last
  // active sample's time plus its 250 ms: in the run, 0.2 at 750 gives 1000. A score of 0.02 is
  // active, 0.019 is not.
  const struct {
    const char* what;
    std::vector<float> values;
    std::vector<ActivityInterval> intervals;
  } cases[] = {
      {"nothing", {}, {}},
      {"all quiet", {0, 0, 0.01f, 0.019f, 0}, {}},
      {"one score", {0, 0, 0.3f, 0}, {{2, 500, 750, 0.3f}}},
      {"at the threshold", {0.02f}, {{2, 0, 250, 0.02f}}},
      {"a run, its peak", {0, 0.1f, 0.5f, 0.2f, 0}, {{2, 250, 1000, 0.5f}}},
      {"a pause of 2.75 s", join({{0.1f}, quiet11, {0.4f}}), {{2, 0, 3250, 0.4f}}},
      {"a pause of 3 s",
       join({{0.1f}, quiet12, {0.4f}}),
       {{2, 0, 250, 0.1f}, {2, 3250, 3500, 0.4f}}},
      {"low scores in a pause do not end it",
       join({{0.3f}, {0.01f, 0.01f}, {0.05f}}),
       {{2, 0, 1000, 0.3f}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(activity_intervals(2, scores(0, c.values)), c.intervals) << c.what;
}

// A stretch without scores (a camera that delivered nothing, files missing) is a pause too.
TEST(ActivityIntervals, MissingScoresArePauses) {
  // The active scores at 0 and 250 end at 500, so 10'000 comes 9.5 s later and opens a new
  // interval. That one reaches 10'250; 12'000 is only 1.75 s on and joins it, which gives the end
  // 12'250 and keeps the peak 0.3.
  std::vector<ActivitySample> samples = scores(0, {0.2f, 0.2f});
  for (const ActivitySample& s : scores(10'000, {0.3f})) samples.push_back(s);
  for (const ActivitySample& s : scores(12'000, {0.1f})) samples.push_back(s);
  const std::vector<ActivityInterval> expected = {{0, 0, 500, 0.2f}, {0, 10'000, 12'250, 0.3f}};
  EXPECT_EQ(activity_intervals(0, samples), expected);
}

}  // namespace
}  // namespace orvanta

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

// GoogleTest builds a new fixture for each test, so each one gets its own folder, filled afresh.
class ActivityCommand : public ::testing::Test {
 protected:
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

// Lines are ordered by start time, not camera number, so cam2 comes before cam0. The peak of a
// joined interval is the highest across both chunks, here 0.5.
TEST_F(ActivityCommand, PrintsEachCamerasIntervalsOldestFirstAcrossItsChunks) {
  const Printed all = print(dir_.path(), {});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.out,
            "cam2\t2026-12-15T10:00:02.250\t2026-12-15T10:00:02.500\t0.040\n"
            "cam2\t2026-12-15T10:00:06.000\t2026-12-15T10:00:06.250\t0.060\n"
            "cam0\t2026-12-15T10:05:00.000\t2026-12-15T10:05:02.000\t0.500\n");
}

// The range cuts intervals at its ends; FROM alone runs to the end.
TEST_F(ActivityCommand, RangeCutsIntervalsAtItsEnds) {
  // Intervals are formed from the samples inside the range, TO excluded. In the second case the
  // 0.3 sample at 10:05:01.750 is left out, so the interval ends at 10:05:00.750 and its peak
  // drops to 0.25. A range without activity prints nothing and still succeeds.
  const struct {
    std::vector<std::string> range;
    std::string out;
  } cases[] = {
      {{"2026-12-15T10:00:03"},
       "cam2\t2026-12-15T10:00:06.000\t2026-12-15T10:00:06.250\t0.060\n"
       "cam0\t2026-12-15T10:05:00.000\t2026-12-15T10:05:02.000\t0.500\n"},
      {{"2026-12-15T10:05:00.250", "2026-12-15T10:05:01.750"},
       "cam0\t2026-12-15T10:05:00.250\t2026-12-15T10:05:00.750\t0.250\n"},
      {{"2026-12-15 10:05:01", "2026-12-15T11:00"},
       "cam0\t2026-12-15T10:05:01.750\t2026-12-15T10:05:02.000\t0.300\n"},
      {{"2026-12-16"}, ""},
  };
  for (const auto& c : cases) {
    const Printed p = print(dir_.path(), c.range);
    EXPECT_EQ(p.status, 0) << c.range[0];
    EXPECT_EQ(p.out, c.out) << c.range[0];
  }
}

// Status 2 is for arguments that make no sense, 1 for a folder without recordings.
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
      {empty.path(), {}, 1, "no recordings in " + empty.str()},
      {empty.path() / "missing", {}, 1, "no recordings in"},
  };
  for (const auto& c : cases) {
    const Printed p = print(c.folder, c.range);
    // back() needs a non-empty vector, so cases without a range are named by their folder.
    const std::string what = c.range.empty() ? c.folder.string() : c.range.back();
    EXPECT_EQ(p.status, c.status) << what;
    EXPECT_EQ(p.out, "") << what;
    // rfind from position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(p.err.rfind("orvanta --activity: ", 0), 0u) << p.err;
    EXPECT_NE(p.err.find(c.said), std::string::npos) << p.err;
  }
}

}  // namespace
}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
// How chunk files are named, how a name already taken is avoided, which names are the
// program's own, and the start time a file carries.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk_files/chunk_names.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// Takes calendar numbers and shifts them to what std::tm stores, years since 1900 and months from
// 0: December 2026 becomes tm_year 126 and tm_mon 11. The fields not set here stay zero, and
// nothing is normalised, so callers must pass a real date.
std::tm make_tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The time is given already broken down, so these rows don't go through local_time().
struct NameCase {
  std::string dir;
  int cam;
  std::tm when;
  std::string expected;
};

// The rows pin the joining and the padding: "rec/" gets no second slash, an empty folder gives a
// bare name without a leading slash, and 2027-1-2 3:04:05 becomes 20270102_030405 while the camera
// number stays unpadded.
TEST(RecorderFileNames, ChunkFileNameJoinsFolderCameraAndStartTime) {
  const std::vector<NameCase> cases = {
      {"rec", 0, make_tm(2026, 12, 15, 10, 15, 0), "rec/cam0_20261215_101500.mp4"},
      {"rec/", 3, make_tm(2027, 1, 2, 3, 4, 5), "rec/cam3_20270102_030405.mp4"},
      {"/var/a b", 7, make_tm(2026, 12, 31, 23, 59, 59), "/var/a b/cam7_20261231_235959.mp4"},
      {"", 12, make_tm(2030, 6, 1, 0, 0, 0), "cam12_20300601_000000.mp4"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(chunk_file_name(c.dir, c.cam, c.when), c.expected) << "dir '" << c.dir << "'";
  }
}

struct FreeCase {
  const char* what;
  // Files already in the folder; a trailing '/' makes a folder, a trailing '@' a dangling link.
  std::vector<std::string> taken;
  std::string asked;
  std::string expected;
};

TEST(RecorderFileNames, FreeFileNameNeverPicksAnExistingName) {
  const std::vector<FreeCase> cases = {
      {"nothing there", {}, "c.mp4", "c.mp4"},
      {"only other files", {"c_1.mp4", "d.mp4"}, "c.mp4", "c.mp4"},
      {"plain taken", {"c.mp4"}, "c.mp4", "c_1.mp4"},
      {"plain and _1 taken", {"c.mp4", "c_1.mp4"}, "c.mp4", "c_2.mp4"},
      {"first gap wins", {"c.mp4", "c_2.mp4"}, "c.mp4", "c_1.mp4"},
      {"a folder counts", {"c.mp4/"}, "c.mp4", "c_1.mp4"},
      {"a dangling link counts", {"c.mp4@"}, "c.mp4", "c_1.mp4"},
      {"no extension", {"c"}, "c", "c_1"},
  };
  for (const FreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, or files made for one row would count as taken in the next.
    TempDir tmp;
    for (const std::string& name : c.taken) {
      // The name without its marker, "c.mp4/" giving "c.mp4"; only the two marker branches use it.
      // Entries must not be empty, because back() needs a character.
      const fs::path bare = tmp.path() / name.substr(0, name.size() - 1);
      // The link's target is never created. A check that follows links, as fs::exists() does,
      // would call that name free, which is what the dangling row guards against.
      if (name.back() == '/')
        fs::create_directory(bare);
      else if (name.back() == '@')
        fs::create_symlink(tmp.path() / "nowhere", bare);
      else
        write_text(tmp.path() / name, "x");
    }
    EXPECT_EQ(free_file_name((tmp.path() / c.asked).string()), (tmp.path() / c.expected).string());
  }
}

// The folder is not created here, so nothing can hold the name and it must come back unchanged.
TEST(RecorderFileNames, FreeFileNameTakesANameInAMissingFolderAsIs) {
  TempDir tmp;
  const std::string path = (tmp.path() / "missing" / "c.mp4").string();
  EXPECT_EQ(free_file_name(path), path);
}

struct OwnNameCase {
  const char* name;
  bool ours;
};
class ChunkNames : public ::testing::TestWithParam<OwnNameCase> {};
// The whole name has to match: camera digits, a date, a six-digit time, an optional number such as
// _12, and a lower-case .mp4 with nothing before or after.
TEST_P(ChunkNames, OnlyTheRecordersOwnNames) {
  EXPECT_EQ(is_chunk_file_name(GetParam().name), GetParam().ours) << GetParam().name;
}
INSTANTIATE_TEST_SUITE_P(Cases, ChunkNames,
                         ::testing::Values(OwnNameCase{"cam0_20261215_101500.mp4", true},
                                           OwnNameCase{"cam7_20261215_235959_12.mp4", true},
                                           OwnNameCase{"cam12_20261215_101500.mp4", true},
                                           OwnNameCase{"cam0_20261215_101500.MP4", false},
                                           OwnNameCase{".cam0_20261215_101500.mp4.part", false},
                                           OwnNameCase{"cam0_20261215_1015.mp4", false},
                                           OwnNameCase{"cam_20261215_101500.mp4", false},
                                           OwnNameCase{"xcam0_20261215_101500.mp4", false},
                                           OwnNameCase{"cam0_20261215_101500.activity", false}));

// Only the hidden sibling of one of our own names is a rewrite's leftover.
TEST(ChunkPartNames, GiveTheirChunkOnlyForTheProgramsOwnNames) {
  // An empty second value means the name is not ours. In ".part" the leading dot and the suffix
  // are the same character, and "..part" leaves nothing between them; neither may yield a chunk.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".cam0_20261215_101500.mp4.part", "cam0_20261215_101500.mp4"},
      {".cam3_20261215_101500_2.mp4.part", "cam3_20261215_101500_2.mp4"},
      {".holiday.mp4.part", ""},
      {"cam0_20261215_101500.mp4.part", ""},  // not hidden
      {".cam0_20261215_101500.mp4", ""},      // no .part
      {".cam0_20261215_101500.mp4.part.bak", ""},
      {".cam0_20261215_101500.MP4.part", ""},
      {"..part", ""},
      {".part", ""},
      {"", ""},
  };
  for (const auto& [name, chunk] : cases) EXPECT_EQ(chunk_of_part_name(name), chunk) << name;
}

// A chunk's scores live beside it under its base name; only such names lead back to a chunk,
// so nothing else in the folder is ever taken for scores (or removed as them).
TEST(ChunkActivityNames, LeadFromTheChunkAndBackOnlyForTheProgramsOwnNames) {
  // The extension is replaced, not appended, and both the folder and a _2 are kept. That is why
  // "….mp4.activity" is refused on the way back.
  EXPECT_EQ(activity_file_name("rec/cam0_20261215_101500.mp4"),
            "rec/cam0_20261215_101500.activity");
  EXPECT_EQ(activity_file_name("cam3_20261215_101500_2.mp4"), "cam3_20261215_101500_2.activity");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cam0_20261215_101500.activity", "cam0_20261215_101500.mp4"},
      {"cam3_20261215_101500_2.activity", "cam3_20261215_101500_2.mp4"},
      {"notes.activity", ""},
      {"cam0_20261215_101500.mp4", ""},
      {"cam0_20261215_101500.mp4.activity", ""},
      {".cam0_20261215_101500.activity", ""},
      {"cam0_20261215_101500.ACTIVITY", ""},
      {".activity", ""},
      {"", ""},
  };
  for (const auto& [name, chunk] : cases) EXPECT_EQ(chunk_of_activity_name(name), chunk) << name;
}

// A chunk's timing lives beside it too, and goes with it: only the program's own names of
// either side file lead back to a chunk.
TEST(ChunkSideNames, TimingAndScoresLeadBackToTheirChunkAndNothingElseDoes) {
  EXPECT_EQ(timing_file_name("rec/cam0_20261215_101500.mp4"), "rec/cam0_20261215_101500.timing");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cam0_20261215_101500.timing", "cam0_20261215_101500.mp4"},
      {"cam3_20261215_101500_2.activity", "cam3_20261215_101500_2.mp4"},
      {"notes.timing", ""},
      {"cam0_20261215_101500.mp4.timing", ""},
      {".cam0_20261215_101500.timing", ""},
      {"cam0_20261215_101500.TIMING", ""},
      {"cam0_20261215_101500.mp4", ""},
  };
  for (const auto& [name, chunk] : cases) EXPECT_EQ(chunk_of_side_name(name), chunk) << name;
  EXPECT_EQ(chunk_of_timing_name("cam0_20261215_101500.activity"), "");
}

// A name made for a moment reads back as its camera and that moment's whole second.
TEST(ChunkNameParsing, GivesTheCameraAndTheSecondTheNameWasMadeFor) {
  using std::chrono::milliseconds;
  const TimePoint base = std::chrono::system_clock::from_time_t(1797326100);
  for (const auto& [cam, after] :
       std::vector<std::pair<int, milliseconds>>{{0, milliseconds(0)},
                                                 {7, milliseconds(999)},
                                                 {12, milliseconds(86'400'123)},
                                                 {999, milliseconds(200LL * 86'400'000)}}) {
    const TimePoint t = base + after;
    const std::string path = chunk_file_name("rec", cam, local_time(t));
    const std::string name = fs::path(path).filename().string();
    const std::optional<ChunkName> parsed = parse_chunk_name(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->cam, cam) << name;
    EXPECT_EQ(parsed->start_ms, (1797326100 + after.count() / 1000) * 1000) << name;
    // The name free_file_name picks instead reads the same.
    const std::string second = fs::path(path).stem().string() + "_2.mp4";
    ASSERT_TRUE(parse_chunk_name(second)) << second;
    EXPECT_EQ(parse_chunk_name(second)->start_ms, parsed->start_ms) << second;
  }
  // The name's date and time as they read, in whatever zone made them and reads them now.
  EXPECT_EQ(parse_chunk_name("cam2_20261025_023000_1.mp4")->wall_ms, 1792895400000);
  EXPECT_EQ(parse_chunk_name("cam2_20261215_101500.mp4")->wall_ms, 1797329700000);
  for (const char* other : {"holiday.mp4", ".cam0_20261215_101500.mp4.part",
                            "cam0_20261215_101500.mp4.bak", "cam0_20261215.mp4"})
    EXPECT_FALSE(parse_chunk_name(other)) << other;
}

TEST(StartTime, TextRoundTripsToTheMillisecond) {
  // The values include fractions that need their zeros: .000 must still be written, since the
  // parser refuses a text without a fraction, and 86400001 ends in .001.
  for (std::int64_t ms : {1797326100123ll, 1797326100000ll, 1797326100999ll, 86400001ll}) {
    const std::string text = format_start_time(ms);
    EXPECT_EQ(parse_start_time(text), ms) << text;
  }
  // The round trip alone would also pass if both directions were off by the same amount; this
  // fixed text ties them to UTC.
  EXPECT_EQ(format_start_time(1797326100123ll), "2026-12-15T09:15:00.123Z");
  for (const char* bad : {"", "2026-12-15T09:15:00Z", "2026-12-15 09:15:00.123Z",
                          "2026-12-15T09:15:00.123Zjunk", "yesterday"})
    EXPECT_FALSE(parse_start_time(bad)) << bad;
}

}  // namespace
}  // namespace orvanta::test

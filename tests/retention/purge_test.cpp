// SPDX-License-Identifier: GPL-2.0-or-later
// Which recordings go, by the disk's figures and the files' ages, as a table; and what the
// header then says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_files/chunk_names.h"
#include "retention/purge.h"

namespace orvanta {
namespace {

// The ms a chunk name's time stands for.
std::int64_t at(const std::string& name) { return parse_chunk_name(name)->start_ms; }

// Decimal megabytes, matching size_text below, where 2'000'000'000 bytes read as "2 GB"; a binary
// unit would upset the expected texts.
constexpr std::uint64_t MB = 1'000'000;

// The `true` marks a regular file; folders and links in the table carry `false`. At 10 MB apiece
// by default, the files a case must lose follow from its shortfall: 5 MB needs one file, 25 MB
// needs three.
StoredFile own(const std::string& name, std::uint64_t bytes = 10 * MB) {
  return {name, true, bytes};
}

// One row of the table: a folder listing, the rule and the disk's figures go in, and the last
// three fields are what the plan must answer. The lists are compared element by element, so their
// order counts as well as their contents.
struct PlanCase {
  const char* what;
  std::vector<StoredFile> files;
  KeepRule rule;
  DiskState disk;
  std::vector<std::string> removed;
  PurgeTrouble trouble = PurgeTrouble::None;
  // Holds the timing files as well as the activity scores. Those without a recording come first,
  // then those of the removed recordings. The default lets rows without side files leave it out.
  std::vector<std::string> scores = {};
};

// A 1000 MB disk, 100 MB of it free, nothing beyond the margin, at 2026-12-16 12:00.
DiskState disk(std::uint64_t available_mb = 100, std::uint64_t floor_mb = 0,
               std::uint64_t reserve_mb = 0) {
  // The order is capacity, available, floor, reserve, now. at() dereferences the parsed name
  // without a check, so the name given must be a valid chunk name.
  return {1000 * MB, available_mb * MB, floor_mb * MB, reserve_mb * MB,
          at("cam0_20261216_120000.mp4")};
}

// The activity scores beside a recording.
StoredFile scores_of(const std::string& chunk) {
  // Cuts the four characters of ".mp4", so cam0_20261215_101500.mp4 gives
  // cam0_20261215_101500.activity. The name passed must end in a four-character extension.
  return {chunk.substr(0, chunk.size() - 4) + ".activity", true, 2000};
}
// And its timing.
StoredFile timing_of(const std::string& chunk) {
  return {chunk.substr(0, chunk.size() - 4) + ".timing", true, 2000};
}

// Two cameras recording 1-minute chunks from 10:15; cam2's first frames fell a second later.
std::vector<StoredFile> two_cameras() {
  // Listed out of time order on purpose, so a plan that trusted the order of the listing would
  // remove the wrong files. Of the 60 MB, 20 MB are the newest file of each camera, which leaves
  // 40 MB that may go for space.
  return {own("cam2_20261215_101601.mp4"), own("cam0_20261215_101500.mp4"),
          own("cam2_20261215_101501.mp4"), own("cam0_20261215_101600.mp4"),
          own("cam0_20261215_101700.mp4"), own("cam2_20261215_101701.mp4")};
}

class PlanPurge : public testing::TestWithParam<PlanCase> {};

// plan_purge works on the listing and figures alone, so no file is created here. The checks are
// EXPECTs, so a failing row reports each wrong field and not just the first.
TEST_P(PlanPurge, RemovesTheOldestOwnFilesItMayAndNoOthers) {
  const PlanCase& c = GetParam();
  const PurgePlan plan = plan_purge(c.files, c.rule, c.disk);
  EXPECT_EQ(plan.remove, c.removed) << c.what;
  EXPECT_EQ(plan.trouble, c.trouble) << c.what;
  EXPECT_EQ(plan.scores, c.scores) << c.what;
  // Added up from the listing for the removed recordings only. The 2000 bytes of each side file
  // are left out, so the plan must not count them in its total either.
  std::uint64_t bytes = 0;
  for (const std::string& name : c.removed)
    for (const StoredFile& file : c.files)
      if (file.name == name) bytes += file.bytes;
  EXPECT_EQ(plan.bytes, bytes) << c.what;
}

// The shortfall is the larger of margin and floor, plus the reserve, less what is free. With a 125
// MB margin and 100 MB free it is 25 MB: the 10:15 files free 20, so the 10:16 files go too. When
// 45 MB are short and only 40 may go, nothing is removed for space. In the row with age and
// margin, 15 MB are short, age frees 10, and the 10:15 file covers the other 5. With one day kept
// and now at 12:00, a file from 11:59:59 the day before goes, while one from exactly 12:00:00
// stays.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanPurge,
    testing::Values(
        PlanCase{"margin kept: nothing goes", two_cameras(), {100 * MB, 0}, disk(100), {}},
        PlanCase{"off: nothing goes, however full", two_cameras(), {0, 0}, disk(0), {}},
        PlanCase{"5 MB short: the oldest moment goes, both cameras of it",
                 two_cameras(),
                 {105 * MB, 0},
                 disk(100),
                 {"cam0_20261215_101500.mp4", "cam2_20261215_101501.mp4"}},
        PlanCase{"25 MB short: two moments",
                 two_cameras(),
                 {125 * MB, 0},
                 disk(100),
                 {"cam0_20261215_101500.mp4", "cam2_20261215_101501.mp4",
                  "cam0_20261215_101600.mp4", "cam2_20261215_101601.mp4"}},
        PlanCase{"the newest of each camera stays: 40 MB can go, 45 cannot",
                 two_cameras(),
                 {145 * MB, 0},
                 disk(100),
                 {},
                 PurgeTrouble::CannotKeep},
        PlanCase{"the recorder's own floor counts when it is above the margin",
                 two_cameras(),
                 {50 * MB, 0},
                 disk(100, 105),
                 {"cam0_20261215_101500.mp4", "cam2_20261215_101501.mp4"}},
        PlanCase{"what comes before the next look counts",
                 two_cameras(),
                 {100 * MB, 0},
                 disk(100, 0, 15),
                 {"cam0_20261215_101500.mp4", "cam2_20261215_101501.mp4"}},
        PlanCase{"a second file begun in the same second came after the first",
                 {own("cam0_20261215_101500_1.mp4"), own("cam0_20261215_101500.mp4"),
                  own("cam0_20261215_101600.mp4")},
                 {105 * MB, 0},
                 disk(100),
                 {"cam0_20261215_101500.mp4", "cam0_20261215_101500_1.mp4"}},
        PlanCase{"a lone old camera keeps its file; the others' oldest go",
                 {own("cam4_20261201_080000.mp4"), own("cam0_20261215_101500.mp4"),
                  own("cam0_20261215_101600.mp4")},
                 {105 * MB, 0},
                 disk(100),
                 {"cam0_20261215_101500.mp4"}},
        PlanCase{"never anything but its own regular files",
                 {{"notes.txt", true, 500 * MB},
                  {"cam0_20261201_080000.mp4", false, 0},  // a folder, or a link
                  {"cam1_20261201_080000.mp4", false, 0},
                  {".cam0_20261215_101500.mp4.part", true, 50 * MB},
                  {"export_cam0_20261201_080000.mp4", true, 50 * MB},
                  {"cam0_20261201_080000.mkv", true, 50 * MB},
                  own("cam0_20261215_101500.mp4"),
                  own("cam0_20261215_101600.mp4")},
                 {105 * MB, 0},
                 disk(100),
                 {"cam0_20261215_101500.mp4"}},
        PlanCase{"no recordings at all: the margin cannot be kept",
                 {{"notes.txt", true, 900 * MB}},
                 {105 * MB, 0},
                 disk(100),
                 {},
                 PurgeTrouble::CannotKeep},
        PlanCase{"a margin of the whole disk is kept by nobody",
                 two_cameras(),
                 {1000 * MB, 0},
                 disk(100),
                 {},
                 PurgeTrouble::MarginTooLarge},
        PlanCase{"older than a day: every camera's files, the newest too",
                 {own("cam4_20261201_080000.mp4"), own("cam0_20261215_115959.mp4"),
                  own("cam0_20261215_120000.mp4"), own("cam0_20261216_110000.mp4")},
                 {0, 1},
                 disk(100),
                 {"cam4_20261201_080000.mp4", "cam0_20261215_115959.mp4"}},
        PlanCase{"age and margin together: what age frees counts toward the margin",
                 {own("cam0_20261201_080000.mp4"), own("cam0_20261215_101500.mp4"),
                  own("cam0_20261215_101600.mp4"), own("cam0_20261215_101700.mp4")},
                 {115 * MB, 7},
                 disk(100),
                 {"cam0_20261201_080000.mp4", "cam0_20261215_101500.mp4"}},
        PlanCase{"scores go with their recordings, and only theirs",
                 {own("cam0_20261215_101500.mp4"), scores_of("cam0_20261215_101500.mp4"),
                  own("cam2_20261215_101501.mp4"), scores_of("cam2_20261215_101501.mp4"),
                  own("cam0_20261215_101600.mp4"), scores_of("cam0_20261215_101600.mp4")},
                 {105 * MB, 0},
                 disk(100),
                 {"cam0_20261215_101500.mp4"},
                 PurgeTrouble::None,
                 {"cam0_20261215_101500.activity"}},
        PlanCase{"timing goes with its recording beside the scores, and only its own",
                 {own("cam0_20261215_101500.mp4"),
                  scores_of("cam0_20261215_101500.mp4"),
                  timing_of("cam0_20261215_101500.mp4"),
                  own("cam0_20261215_101600.mp4"),
                  timing_of("cam0_20261215_101600.mp4"),
                  timing_of("cam1_20261201_080000.mp4"),
                  {"notes.timing", true, 10},
                  {"cam5_20261201_080000.mp4.timing", true, 10}},
                 {105 * MB, 0},
                 disk(100),
                 {"cam0_20261215_101500.mp4"},
                 PurgeTrouble::None,
                 {"cam1_20261201_080000.timing", "cam0_20261215_101500.activity",
                  "cam0_20261215_101500.timing"}},
        PlanCase{"scores whose recording is gone go, margin kept or not; no look-alike does",
                 {own("cam0_20261215_101500.mp4"),
                  scores_of("cam0_20261215_101500.mp4"),
                  scores_of("cam1_20261201_080000.mp4"),
                  {"cam3_20261201_080000.activity", false, 0},  // a link
                  {"cam4_20261201_080000.mp4", false, 0},       // a folder of a chunk's name
                  scores_of("cam4_20261201_080000.mp4"),
                  {"notes.activity", true, 10},
                  {"cam5_20261201_080000.mp4.activity", true, 10}},
                 {100 * MB, 0},
                 disk(100),
                 {},
                 PurgeTrouble::None,
                 {"cam1_20261201_080000.activity"}},
        PlanCase{"a margin too large still lets age do its part",
                 {own("cam0_20261201_080000.mp4"), own("cam0_20261215_101500.mp4")},
                 {5000 * MB, 7},
                 disk(100),
                 {"cam0_20261201_080000.mp4"},
                 PurgeTrouble::MarginTooLarge}));

// A plain TEST may share the name with the parameterized suite, because the table's tests are
// registered under Table/PlanPurge.
TEST(PlanPurge, SaysWhereTheRecordingsBeginAgain) {
  const PurgePlan plan = plan_purge(two_cameras(), {105 * MB, 0}, disk(100));
  // The 5 MB shortfall takes both 10:15 files, so the first moment still covered is cam0's 10:16
  // file.
  EXPECT_EQ(plan.kept_from_ms, at("cam0_20261215_101600.mp4"));
  EXPECT_TRUE(plan.for_space);
  EXPECT_FALSE(plan.for_age);
  // A camera's newest file from long ago does not make it look as if nothing went.
  std::vector<StoredFile> files = two_cameras();
  // This file stays as the only one of cam4, and it starts on 1 December. Taking the earliest
  // start among all kept files would therefore give that date, instead of the 10:16 where the gap
  // ends.
  files.push_back(own("cam4_20261201_080000.mp4"));
  EXPECT_EQ(plan_purge(files, {105 * MB, 0}, disk(100)).kept_from_ms,
            at("cam0_20261215_101600.mp4"));
}

TEST(PurgeText, SaysWhatWentAndWhyBriefly) {
  EXPECT_EQ(size_text(2'000'000'000), "2 GB");
  EXPECT_EQ(size_text(1'500'000'000), "1.5 GB");
  EXPECT_EQ(size_text(500'000'000), "500 MB");
  EXPECT_EQ(size_text(3'000'000'000'000), "3 TB");
  // 999.96 MB rounds to 1000.0 at one decimal, so the unit has to be chosen with rounding in mind,
  // or the text would read "1000 MB".
  EXPECT_EQ(size_text(999'960'000), "1 GB");
  EXPECT_EQ(size_text(0), "0 MB");

  const std::int64_t now = at("cam0_20261216_120000.mp4");
  EXPECT_EQ(moment_text(at("cam0_20261214_100000.mp4"), now), "14 Dec 10:00");
  EXPECT_EQ(moment_text(at("cam0_20261204_100000.mp4"), now), "4 Dec 10:00");
  // The year appears for a moment in 2025 seen from December 2026; the two moments above, in the
  // same year as now, go without it.
  EXPECT_EQ(moment_text(at("cam0_20251214_100000.mp4"), now), "14 Dec 2025 10:00");

  // Built by hand, so the wording is tested apart from plan_purge. The same object is changed step
  // by step below, so each expectation depends on the assignments before it.
  PurgePlan gone;
  gone.remove = {"cam0_20261214_095900.mp4"};
  // The text names this moment, not the start of the removed file, which is 09:59.
  gone.kept_from_ms = at("cam0_20261214_100000.mp4");
  gone.for_space = true;
  // The 2 GB margin used below exceeds this 1 GB disk, yet the first text reports no trouble: the
  // wording follows plan.trouble and does not compare the figures again.
  const DiskState state{1000 * MB, 100 * MB, 0, 0, now};
  EXPECT_EQ(purge_text(gone, {2000 * MB, 0}, state),
            "Deleted recordings before 14 Dec 10:00 to keep 2 GB free");
  gone.for_space = false;
  gone.for_age = true;
  EXPECT_EQ(purge_text(gone, {0, 30}, state),
            "Deleted recordings before 14 Dec 10:00, older than 30 days");
  EXPECT_EQ(purge_text(gone, {0, 1}, state),
            "Deleted recordings before 14 Dec 10:00, older than 1 day");
  // The trouble leads and the deletion follows after a semicolon in lower case. As for_space is
  // still false, the second half gives age as its only reason.
  gone.trouble = PurgeTrouble::CannotKeep;
  EXPECT_EQ(purge_text(gone, {2000 * MB, 30}, state),
            "Cannot keep 2 GB free: other files fill the disk; deleted recordings before 14 Dec "
            "10:00, older than 30 days");
  PurgePlan nothing;
  EXPECT_EQ(purge_text(nothing, {2000 * MB, 0}, state), "");
  // Nothing was removed, so the trouble stands alone. Here the state's capacity is used: 1000 MB
  // reads as "1 GB".
  nothing.trouble = PurgeTrouble::MarginTooLarge;
  EXPECT_EQ(purge_text(nothing, {5'000'000 * MB, 0}, state),
            "Cannot keep 5 TB free: the disk holds 1 GB");
}

}  // namespace
}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
// What the keeper deletes when the wall clock that names the recordings is wrong or steps
// while they are recorded: an hour of one camera's 1-minute chunks on a fake clock whose wall
// reading goes its own way, looked at every 5 seconds, then looked at again by a keeper that
// began anew (the program started again). Before the hour the folder holds two recordings
// from 40 days before and two from the day before, named when the clock was right.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "chunk_files/chunk_names.h"
#include "retention/disk_keeper.h"
#include "retention/recording_order.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::uint64_t MB = 1'000'000;
constexpr auto YEAR = 24h * 365;

// Central European time, whose clocks go back from 03:00 to 02:00 on 25 October 2026.
class CentralEuropeanTime : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) before_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (before_)
      setenv("TZ", before_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> before_;
};

// A local time, read once the test's time zone is in force.
struct Moment {
  int month, day, hour, minute;
  int dst = -1;  // 1: the first of a time that comes twice
  TimePoint local() const {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = dst;
    return std::chrono::system_clock::from_time_t(local_mktime(t));
  }
};

// A disk whose free space is what the folder's files leave of it.
fs::space_info pretend_disk(const fs::path& dir, std::uint64_t capacity) {
  std::uint64_t used = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) used += entry.file_size();
  const std::uint64_t available = used >= capacity ? 0 : capacity - used;
  return {capacity, available, available};
}

// A new chunk named by the clock's wall reading, as the recorder names it.
std::string record(const fs::path& dir, int cam, TimePoint wall, std::uint64_t bytes) {
  const fs::path path = free_file_name(chunk_file_name(dir.string(), cam, local_time(wall)));
  std::ofstream(path, std::ios::binary).flush();
  fs::resize_file(path, bytes);
  return path.filename().string();
}

struct StepCase {
  const char* what;
  Moment start;                   // the true time when the hour begins
  std::chrono::seconds wrong{0};  // how far the wall clock is off then
  std::chrono::seconds step{0};   // how far it steps, half an hour in
  KeepRule rule;
  // By the days kept, how many of the recordings from before go: none while the clock is
  // behind them, as nothing then says how old they are.
  std::size_t old_gone = 2;
};

const KeepRule DAYS{0, 30};
const KeepRule MARGIN{10 * MB, 0};
constexpr Moment JUNE{6, 10, 10, 15};
constexpr Moment DST_HOUR{10, 25, 2, 20, 1};  // the first 02:20

class ClockSteps : public CentralEuropeanTime, public testing::WithParamInterface<StepCase> {};

// Whatever the clock did: by the days kept no recording of the hour goes, only those of 40
// days before; by the margin the oldest recordings go first, in the order they were made.
TEST_P(ClockSteps, KeeperDeletesByWhenRecordingsWereMade) {
  const StepCase& c = GetParam();
  test::TempDir dir;
  test::FakeClock clock;
  const TimePoint start = c.start.local();
  std::vector<std::string> made;  // in the order they were recorded
  for (const std::chrono::minutes ago : {24h * 40 + 1min, 24h * 40 + 0min, 24h + 1min, 24h + 0min})
    made.push_back(record(dir.path(), 0, start - ago, 5 * MB));
  clock.step_wall(start + c.wrong - clock.now());
  const SpaceOf space = [&](const std::string&, std::error_code& ec) {
    ec.clear();
    return pretend_disk(dir.path(), 50 * MB);
  };

  std::vector<std::string> removed;
  const auto look = [&](Purger& purger) {
    if (const auto report = purger.look(clock.steady(), clock.now())) {
      EXPECT_TRUE(report->failed.empty()) << c.what;
      removed.insert(removed.end(), report->removed.begin(), report->removed.end());
    }
  };
  {
    Purger purger(dir.str(), c.rule, space);
    for (int second = 0; second < 3600; ++second) {
      // Between two listings, so that chunks begun on either side of it are still unlisted.
      if (second == 1830) clock.step_wall(c.step);
      if (second % 60 == 0) made.push_back(record(dir.path(), 0, clock.now(), 1 * MB));
      clock.advance(1s);
      if (second % 5 == 4) look(purger);
    }
  }
  Purger again(dir.str(), c.rule, space);
  look(again);

  if (c.rule.keep_days > 0) {
    EXPECT_EQ(removed, std::vector<std::string>(made.begin(), made.begin() + c.old_gone)) << c.what;
  } else {
    EXPECT_GT(removed.size(), 4u) << c.what;
    EXPECT_LT(removed.size(), made.size() - 10) << c.what;
    const std::vector<std::string> oldest(made.begin(), made.begin() + removed.size());
    EXPECT_EQ(removed, oldest) << c.what;
  }
  for (std::size_t i = removed.size(); i < made.size(); ++i)
    EXPECT_TRUE(fs::exists(dir.path() / made[i])) << c.what << ": " << made[i];
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClockSteps,
    testing::Values(
        StepCase{"right clock", JUNE, 0s, 0s, DAYS},
        StepCase{"boots in 2020, set right", JUNE, -std::chrono::seconds(6 * YEAR),
                 std::chrono::seconds(6 * YEAR), DAYS},
        StepCase{"boots in 2020, set right; margin", JUNE, -std::chrono::seconds(6 * YEAR),
                 std::chrono::seconds(6 * YEAR), MARGIN},
        StepCase{"a year behind all along", JUNE, -std::chrono::seconds(YEAR), 0s, DAYS, 0},
        StepCase{"a year behind all along; margin", JUNE, -std::chrono::seconds(YEAR), 0s, MARGIN},
        StepCase{"set a year back", JUNE, 0s, -std::chrono::seconds(YEAR), DAYS},
        StepCase{"set a year back; margin", JUNE, 0s, -std::chrono::seconds(YEAR), MARGIN},
        StepCase{"set 20 minutes forward", JUNE, 0s, 20min, DAYS},
        StepCase{"set 20 minutes forward; margin", JUNE, 0s, 20min, MARGIN},
        StepCase{"set 20 minutes back", JUNE, 0s, -20min, DAYS},
        StepCase{"set 20 minutes back; margin", JUNE, 0s, -20min, MARGIN},
        StepCase{"the autumn hour that comes twice", DST_HOUR, 0s, 0s, DAYS},
        StepCase{"the autumn hour that comes twice; margin", DST_HOUR, 0s, 0s, MARGIN}));

// A journal that a crash cut off, or one that is none of ours, loses nothing but its last
// line: the rest still orders and moves the recordings.
TEST(RecordingOrder, ReadsWhatAJournalHoldsUpToACutOffLine) {
  const std::string a = "cam0_20260610_101500.mp4";
  const std::string b = "cam0_20260610_101600.mp4";
  const std::string c = "cam0_20260610_101700.mp4";
  const std::string journal = "orvanta-order 1\nrun r1 1000\nfile " + b + " 1000\nstep 500\nfile " +
                              a + " 2000\nrun r2 3000\nstep 7\nfound " + c + " 40";
  std::vector<StoredFile> files{{a, true, 1}, {b, true, 1}, {c, true, 1}, {"notes.txt", true, 1}};
  RecordingOrder order(journal, "r2", 5000);
  order.take(files, 5000, [](const std::string&) { return 4000; });
  // b moved by r1's step, a not; c was cut off and is found anew, after them.
  EXPECT_EQ(files[1].order, 0);
  EXPECT_EQ(files[1].start_ms, 1500);
  EXPECT_EQ(files[0].order, 1);
  EXPECT_EQ(files[0].start_ms, 2000);
  EXPECT_EQ(files[2].order, 2);
  EXPECT_EQ(files[2].start_ms, 4000);
  EXPECT_EQ(files[3].order, -1);
  EXPECT_EQ(order.take_lines(), "file " + c + " 4000\n");

  RecordingOrder foreign("not a journal\n", "r3", 5000);
  EXPECT_TRUE(foreign.worth_rewriting());
}

TEST(JudgedStarts, NoneOlderThanOneBeforeItNorInTheFutureBeyondTheNext) {
  EXPECT_EQ(judged_starts({100, 50, 300, 200}, 250),
            (std::vector<std::int64_t>{100, 100, 200, 200}));
  EXPECT_EQ(judged_starts({400, 500}, 250), (std::vector<std::int64_t>{250, 250}));
  EXPECT_EQ(judged_starts({}, 250), std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace orvanta

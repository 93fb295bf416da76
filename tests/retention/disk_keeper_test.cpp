// SPDX-License-Identifier: GPL-2.0-or-later
// Keeping the margin while cameras write, on a pretend disk whose free space is what the
// folder's files leave of it, so hours of recording take a moment; and what the keeper must
// never touch.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chunk_files/chunk_names.h"
#include "platform/os.h"
#include "retention/disk_keeper.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::uint64_t MB = 1'000'000;

// A disk of `capacity` bytes holding `other` bytes beside the folder's regular files.
struct PretendDisk {
  std::uint64_t capacity;
  std::uint64_t other = 0;
  std::uint64_t available(const fs::path& dir) const {
    std::uint64_t used = other;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && !entry.is_symlink()) used += entry.file_size();
    return used >= capacity ? 0 : capacity - used;
  }
  SpaceOf space() const {
    return [this](const std::string& dir, std::error_code& ec) {
      ec.clear();
      return fs::space_info{capacity, available(dir), available(dir)};
    };
  }
};

void write_file(const fs::path& path, std::uint64_t bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app).flush();
  fs::resize_file(path, bytes);
}

std::string chunk_name(int cam, TimePoint t) {
  return fs::path(chunk_file_name("", cam, local_time(t))).filename().string();
}

// Files nobody may remove, whatever the margin asks: they must all be there at the end.
struct Untouchables {
  std::vector<fs::path> paths;
  void make(const fs::path& dir, const fs::path& outside, TimePoint long_ago) {
    const std::string old = chunk_name(0, long_ago);
    write_file(dir / "notes.txt", 1 * MB);
    write_file(dir / ("export_" + old), 1 * MB);
    fs::create_directory(dir / chunk_name(1, long_ago));
    write_file(dir / chunk_name(1, long_ago) / old, 1 * MB);
    write_file(outside / old, 1 * MB);
    fs::create_symlink(outside / old, dir / chunk_name(2, long_ago));
    paths = {dir / "notes.txt", dir / ("export_" + old), dir / chunk_name(1, long_ago) / old,
             outside / old, dir / chunk_name(2, long_ago)};
  }
  void expect_all_there() const {
    for (const fs::path& path : paths)
      EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path << " was removed";
  }
};

TEST(Purger, KeepsTheMarginWhileFourCamerasRecordForHours) {
  test::TempDir dir;
  test::TempDir outside;
  test::FakeClock clock;
  PretendDisk disk{400 * MB};
  const KeepRule rule{100 * MB, 0};
  Untouchables untouchables;
  untouchables.make(dir.path(), outside.path(), clock.now() - 24h);
  // An old chunk that a writer of another copy still holds.
  const fs::path held_path = dir.path() / chunk_name(3, clock.now() - 23h);
  write_file(held_path, 5 * MB);
  std::error_code ec;
  const os::FileHandle held = os::open_file(held_path.string(), false, ec);
  ASSERT_FALSE(ec);
  ASSERT_FALSE(os::lock_file(held, false));

  Purger purger(dir.str(), rule, disk.space());
  // Four cameras, 1-minute chunks at 120 kB/s each, for four hours, a look every 5 s and the
  // disk sampled after every write: about 115 MB an hour on a 400 MB disk.
  constexpr std::uint64_t per_second = 120'000;
  std::map<int, fs::path> current;
  std::uint64_t lowest = disk.capacity;
  int reports = 0;
  for (int second = 0; second < 4 * 3600; ++second) {
    if (second % 60 == 0)
      for (int cam = 0; cam < 4; ++cam) current[cam] = dir.path() / chunk_name(cam, clock.now());
    for (auto& [cam, path] : current) write_file(path, (second % 60 + 1) * per_second);
    clock.advance(1s);
    if (second % 5 == 4) {
      lowest = std::min(lowest, disk.available(dir.path()));
      if (const auto report = purger.look(clock.steady(), clock.now())) {
        ++reports;
        EXPECT_TRUE(report->failed.empty());
        EXPECT_NE(report->text.find("to keep 100 MB free"), std::string::npos) << report->text;
      }
    }
  }
  EXPECT_GE(lowest, rule.keep_free);
  EXPECT_GT(reports, 0);
  // It did not empty the disk either: most of what is not margin still holds recordings.
  EXPECT_LT(disk.available(dir.path()), 2 * rule.keep_free + purger.reserve());
  untouchables.expect_all_there();
  EXPECT_TRUE(fs::exists(held_path));
  // Every camera's chunk being written is still there.
  for (const auto& [cam, path] : current) EXPECT_TRUE(fs::exists(path)) << path;
  os::close_file(held);
}

TEST(Purger, RemovesRecordingsOlderThanTheDaysKeptAndSaysWhenTheMarginCannotBeKept) {
  test::TempDir dir;
  test::TempDir outside;
  test::FakeClock clock;
  PretendDisk disk{100 * MB, 95 * MB};  // other files fill the disk
  Untouchables untouchables;
  untouchables.make(dir.path(), outside.path(), clock.now() - 24h * 40);
  write_file(dir.path() / chunk_name(0, clock.now() - 24h * 31), 1 * MB);
  const fs::path recent = dir.path() / chunk_name(0, clock.now() - 24h * 29);
  write_file(recent, 1 * MB);
  write_file(dir.path() / chunk_name(0, clock.now()), 1 * MB);

  Purger purger(dir.str(), {20 * MB, 30}, disk.space());
  const std::optional<PurgeReport> first = purger.look(clock.steady(), clock.now());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->removed, std::vector<std::string>{chunk_name(0, clock.now() - 24h * 31)});
  EXPECT_EQ(first->text.rfind("Cannot keep 20 MB free: other files fill the disk; deleted "
                              "recordings before ",
                              0),
            0u)
      << first->text;
  EXPECT_NE(first->text.find(", older than 30 days"), std::string::npos) << first->text;
  // Nothing new to say at the next look; then the other files go and the margin is kept.
  clock.advance(Purger::LOOK_EVERY);
  EXPECT_FALSE(purger.look(clock.steady(), clock.now()));
  disk.other = 0;
  clock.advance(Purger::LOOK_EVERY);
  const std::optional<PurgeReport> back = purger.look(clock.steady(), clock.now());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "");
  untouchables.expect_all_there();
  EXPECT_TRUE(fs::exists(recent));
}

// A recording's activity scores and timing go once the recording has gone, never while it
// stays (too young, or held by its writer), and those left without a recording go too unless
// their writer still holds them.
TEST(Purger, SideFilesGoWithTheirRecordingsAndNeverBefore) {
  for (const auto side : {&activity_file_name, &timing_file_name}) {
    test::TempDir dir;
    test::FakeClock clock;
    PretendDisk disk{100 * MB};
    const auto scores = [&](const std::string& chunk) { return dir.path() / side(chunk); };
    SCOPED_TRACE(side("x.mp4"));
    const std::string old = chunk_name(0, clock.now() - 24h * 31);
    const std::string held = chunk_name(1, clock.now() - 24h * 31);
    const std::string recent = chunk_name(0, clock.now());
    const std::string gone = chunk_name(2, clock.now() - 24h);
    const std::string writing = chunk_name(3, clock.now());
    for (const std::string& chunk : {old, held, recent}) write_file(dir.path() / chunk, 1 * MB);
    for (const std::string& chunk : {old, held, recent, gone, writing})
      write_file(scores(chunk), 100);
    std::error_code ec;
    const os::FileHandle held_file = os::open_file((dir.path() / held).string(), false, ec);
    const os::FileHandle writing_file = os::open_file(scores(writing).string(), false, ec);
    ASSERT_FALSE(os::lock_file(held_file, false));
    ASSERT_FALSE(os::lock_file(writing_file, false));

    Purger purger(dir.str(), {0, 30}, disk.space());
    const std::optional<PurgeReport> report = purger.look(clock.steady(), clock.now());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->removed, std::vector<std::string>{old});
    EXPECT_FALSE(fs::exists(scores(old)));
    EXPECT_FALSE(fs::exists(scores(gone)));
    for (const std::string& chunk : {held, recent, writing})
      EXPECT_TRUE(fs::exists(scores(chunk))) << chunk;
    os::close_file(held_file);
    os::close_file(writing_file);
  }
}

TEST(DiskKeeper, LooksOnItsOwnThreadOnlyWhileStarted) {
  test::TempDir dir;
  test::FakeClock clock;
  PretendDisk disk{100 * MB};
  write_file(dir.path() / chunk_name(0, clock.now() - 24h * 3), 1 * MB);
  write_file(dir.path() / chunk_name(0, clock.now() - 24h * 2), 1 * MB);
  std::mutex mutex;
  std::vector<PurgeReport> reports;
  DiskKeeper keeper(
      [&](const PurgeReport& report) {
        std::lock_guard<std::mutex> hold(mutex);
        reports.push_back(report);
      },
      std::shared_ptr<const Clock>(&clock, [](const Clock*) {}), disk.space());
  const auto wait_for_reports = [&](std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (reports.size() >= n) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };

  keeper.start(dir.str(), {0, 0});  // keeps nothing: no look
  std::this_thread::sleep_for(20ms);
  keeper.start(dir.str(), {0, 1});
  ASSERT_TRUE(wait_for_reports(1));
  keeper.stop();
  // Stopped: the clock passes the next look and the day-old file stays.
  const fs::path late = dir.path() / chunk_name(0, clock.now() - 24h - 1s);
  write_file(late, 1 * MB);
  clock.advance(Purger::LIST_EVERY * 2);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(late));
  keeper.start(dir.str(), {0, 1});
  ASSERT_TRUE(wait_for_reports(2));
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(reports[0].removed.size(), 2u);
  EXPECT_EQ(reports[1].removed.size(), 1u);
}

}  // namespace
}  // namespace orvanta

// SPDX-License-Identifier: GPL-2.0-or-later
// The recording station without any face: its files finished and mended, what it tells its
// listeners, and the hand-off of what the repair pass could not finish to the finaliser.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4/mp4_fragments.h"
#include "mp4/mp4_writer.h"
#include "station/station.h"
#include "support/fake_capture.h"
#include "support/fake_clock.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What one listener heard, from whichever thread told it.
class Heard {
 public:
  StationListener listener() {
    return [this](const StationEvent& event) {
      std::lock_guard<std::mutex> hold(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }
  std::vector<StationEvent> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  // Waits until `found` holds for something heard; the first such event.
  template <typename T, typename Match>
  std::optional<T> wait_for(Match found) {
    std::unique_lock<std::mutex> hold(mutex_);
    std::optional<T> seen;
    changed_.wait_for(hold, 10s, [&] {
      for (const StationEvent& event : events_)
        if (const T* e = std::get_if<T>(&event); e && found(*e)) {
          seen = *e;
          return true;
        }
      return false;
    });
    return seen;
  }
  template <typename T>
  int count() {
    std::lock_guard<std::mutex> hold(mutex_);
    int n = 0;
    for (const StationEvent& event : events_) n += std::holds_alternative<T>(event);
    return n;
  }

 private:
  std::mutex mutex_;  // guards events_
  std::condition_variable changed_;
  std::vector<StationEvent> events_;
};

class StationTest : public ::testing::Test {
 protected:
  void add_camera() {
    test::FakeDevice device;
    device.width = 160;
    device.height = 120;
    device.frames_allowed = 0;
    rig.add(0, device);
    ASSERT_TRUE(station.session().add_camera(0, rig.factory())->open(std::nullopt));
  }
  // The clock moves on, then the camera delivers one frame, read after the move.
  void step(std::chrono::seconds by) {
    clock->advance(by);
    for (const auto& camera : station.session().cameras()) {
      rig.allow(camera->cam_index(), 1);
      ASSERT_TRUE(test::eventually([&] { return camera->capture()->frame_waiting(); }));
      camera->capture()->take();
    }
  }
  std::string rec() const { return (dir.path() / "rec").string(); }

  test::TempDir dir;
  test::FakeCameras rig;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  Heard first, second;  // before the station, which tells them while it ends
  Station station{clock};
};

// Every listener hears the recording start and end, and each chunk it wrote finished.
TEST_F(StationTest, EveryListenerHearsTheRecordingAndItsFinishedFiles) {
  station.listen(first.listener());
  station.listen(second.listener());
  add_camera();
  station.start_recording({rec(), 5, 60}, {});
  step(0s);
  for (int i = 0; i < 6; ++i) step(1min);  // past one 5-minute chunk
  station.stop_recording();
  for (const auto& camera : station.session().cameras())
    if (CameraRecorder* recorder = camera->recorder()) recorder->flush();
  station.session().poll();
  station.wait_for_finalising();

  const auto files = dir.recordings("rec");
  ASSERT_EQ(files.size(), 2u);
  for (Heard* heard : {&first, &second}) {
    EXPECT_EQ(heard->count<RecordingStarted>(), 1);
    ASSERT_EQ(heard->count<RecordingEnded>(), 1);
    for (const fs::path& file : files) {
      const auto finished = heard->wait_for<FileFinished>(
          [&](const FileFinished& f) { return fs::path(f.path).filename() == file.filename(); });
      ASSERT_TRUE(finished) << file;
      EXPECT_EQ(finished->result.outcome, FinaliseOutcome::Finalised);
    }
  }
  for (const fs::path& file : files) EXPECT_FALSE(read_mp4_layout(file.string()).fragmented);
}

// The session limit ends the recording once: told once, however often the owner asks, and a
// stop after it tells nothing more.
TEST_F(StationTest, SessionLimitEndsTheRecordingOnce) {
  station.listen(first.listener());
  add_camera();
  station.start_recording({rec(), 5, 1}, {});
  step(0s);
  EXPECT_FALSE(station.over());
  step(30s);
  step(40s);  // past the 1-minute limit
  ASSERT_TRUE(test::eventually([&] {
    station.session().poll();
    return station.over();
  }));
  EXPECT_TRUE(station.over());
  station.stop_recording();
  const auto ended = first.wait_for<RecordingEnded>([](const RecordingEnded&) { return true; });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->by_limit);
  EXPECT_EQ(first.count<RecordingEnded>(), 1);
}

// A file the repair pass found it could not finish (the disk full) goes to the finaliser,
// which finishes it once the disk has room; the listeners hear both.
TEST(StationRepair, UnfinishedFilesReachTheFinaliser) {
  test::SmallDisk disk(2 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why_not();
  const fs::path file = disk.path() / "cam0_20261215_101500.mp4";
  {
    Mp4Settings settings;
    settings.keyframe_interval = 10;
    settings.sync_fragments = false;
    std::error_code ec;
    auto writer = Mp4Writer::open(file.string(), test::kSmall, settings, ec);
    ASSERT_TRUE(writer) << ec.message();
    for (int i = 0; i < 60; ++i) ASSERT_FALSE(writer->write(test::numbered_frame(i), i));
    ASSERT_FALSE(writer->close());
  }
  disk.fill(1024);
  Heard heard;
  Station station(system_clock(), disk_space(), 100ms);
  station.listen(heard.listener());
  station.repair_folder(disk.path().string());
  const auto repaired = heard.wait_for<FolderRepaired>([](const FolderRepaired&) { return true; });
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->dir, disk.path().string());
  EXPECT_EQ(repaired->report.unfinished,
            (std::vector<Unfinished>{{file.filename().string(), "disk full"}}));
  EXPECT_TRUE(read_mp4_layout(file.string()).fragmented);

  disk.free();
  const auto finished = heard.wait_for<FileFinished>([&](const FileFinished& f) {
    return f.path == file.string() && f.result.outcome == FinaliseOutcome::Finalised;
  });
  ASSERT_TRUE(finished) << "the repair pass's file never reached the finaliser";
  EXPECT_FALSE(read_mp4_layout(file.string()).fragmented);
}

}  // namespace
}  // namespace orvanta

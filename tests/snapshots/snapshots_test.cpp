// SPDX-License-Identifier: GPL-2.0-or-later
// Snapshots: where they go, what they are called, that a file is never overwritten, that the
// PNG decodes to the frame at its own size, and the thread that writes them.
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "snapshots/snapshots.h"
#include "support/failure_words.h"
#include "support/fake_capture.h"
#include "support/temp_dir.h"
#include "support/yuyv.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// 2026-12-15 10:17:40 local time, and `ms` more.
TimePoint at(int ms) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 15;
  local.tm_hour = 10;
  local.tm_min = 17;
  local.tm_sec = 40;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) +
         std::chrono::milliseconds(ms);
}

TEST(SnapshotNames, FolderBesideTheRecordingsAndNamesByCameraAndMillisecond) {
  const struct {
    const char* save_path;
    std::string folder;
  } folders[] = {
      {"recordings", "snapshots"},
      {"recordings/", "snapshots"},
      {"/data/cams/recordings", "/data/cams/snapshots"},
      {"/data/cams/recordings/", "/data/cams/snapshots"},
      {"../elsewhere/./rec", "../elsewhere/snapshots"},
  };
  for (const auto& f : folders) EXPECT_EQ(snapshot_folder(f.save_path), f.folder) << f.save_path;

  EXPECT_EQ(snapshot_name("cam0", at(250)), "cam0_20261215_101740_250.png");
  EXPECT_EQ(snapshot_name("cam12", at(5)), "cam12_20261215_101740_005.png");
  EXPECT_EQ(snapshot_name("cam1", at(1999)), "cam1_20261215_101741_999.png");
  EXPECT_EQ(snapshot_camera(3), "cam3");
  EXPECT_EQ(snapshot_camera(0, "garage"), "garage_cam0");
  EXPECT_EQ(snapshot_camera(0, "x/rec 2"), "x_rec_2_cam0");
}

// The file holds the frame at its own size, pixel for pixel; a second snapshot of the same
// moment takes the next free name and leaves the first as it was.
TEST(SaveSnapshot, WritesThePictureAndNeverOverwrites) {
  TempDir dir;
  const std::string folder = (dir.path() / "snapshots").string();
  cv::Mat frame(480, 640, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  stamp_number(frame, 1234);

  const SnapshotResult first = save_snapshot(folder, "cam0_20261215_101740_250.png", frame);
  ASSERT_EQ(words(first.error), std::nullopt);
  EXPECT_EQ(fs::path(first.path), fs::path(folder) / "cam0_20261215_101740_250.png");
  const cv::Mat read = cv::imread(first.path, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(read.size(), frame.size());
  ASSERT_EQ(read.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(read, frame, cv::NORM_INF), 0);
  EXPECT_EQ(snapshot_text(first),
            "Snapshot saved: cam0_20261215_101740_250.png in " + fs::path(folder).string());

  const auto first_size = fs::file_size(first.path);
  const SnapshotResult second =
      save_snapshot(folder, "cam0_20261215_101740_250.png", numbered_frame(7));
  ASSERT_EQ(words(second.error), std::nullopt);
  EXPECT_EQ(fs::path(second.path), fs::path(folder) / "cam0_20261215_101740_250_1.png");
  EXPECT_EQ(fs::file_size(first.path), first_size);
  EXPECT_EQ(read_number(cv::imread(second.path)), 7);
  EXPECT_EQ(cv::norm(cv::imread(first.path), frame, cv::NORM_INF), 0);

  // A relative folder is said in full.
  ScopedCwd cwd(dir.path());
  const SnapshotResult relative = save_snapshot("shots", "cam1.png", frame);
  EXPECT_EQ(fs::path(relative.path), dir.path() / "shots" / "cam1.png");
}

// A YUYV frame (as V4L2 cameras hand them on) or an I420 one (a decoded MJPEG camera's) is
// saved as its BGR picture.
TEST(SaveSnapshot, YuvFramesAreSavedInColour) {
  TempDir dir;
  cv::Mat bgr(120, 160, CV_8UC3, cv::Scalar(40, 90, 160));
  stamp_number(bgr, 99);
  const struct {
    cv::Mat frame;
    int to_bgr;
  } layouts[] = {{to_yuyv(bgr), cv::COLOR_YUV2BGR_YUYV}, {to_i420(bgr), cv::COLOR_YUV2BGR_I420}};
  for (const auto& layout : layouts) {
    const SnapshotResult saved = save_snapshot(dir.str(), "cam4.png", layout.frame);
    ASSERT_EQ(words(saved.error), std::nullopt);
    const cv::Mat read = cv::imread(saved.path);
    cv::Mat expected;
    cv::cvtColor(layout.frame, expected, layout.to_bgr);
    ASSERT_EQ(read.size(), cv::Size(160, 120));
    EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0);
    EXPECT_EQ(read_number(read), 99);
  }
}

// What cannot be saved says why, and leaves nothing behind.
TEST(SaveSnapshot, FailuresSayWhy) {
  TempDir dir;
  // The folder's place is taken by a file.
  std::ofstream(dir.path() / "snapshots") << "not a folder";
  const SnapshotResult blocked =
      save_snapshot((dir.path() / "snapshots").string(), "cam0.png", numbered_frame(1));
  EXPECT_EQ(blocked.path, "");
  EXPECT_TRUE(blocked.error);
  EXPECT_EQ(snapshot_text(blocked).rfind("Snapshot failed: ", 0), 0u);

  const SnapshotResult empty = save_snapshot(dir.str(), "cam0.png", cv::Mat());
  EXPECT_EQ(words(empty.error), "no picture to save");
  EXPECT_FALSE(fs::exists(dir.path() / "cam0.png"));
}

// Success is no failure, not an empty message: a reason without words still reads as failed.
TEST(SnapshotText, AFailureWithoutWordsStillSaysFailed) {
  SnapshotResult result;
  result.error = Failure{FailureKind::System, wordless_error(5), {}};
  EXPECT_EQ(snapshot_text(result), "Snapshot failed: error 5");
}

// Jobs run one after another off the caller's thread; a full queue refuses more; the
// writer's end saves what was given.
TEST(SnapshotWriterThread, RunsJobsInTurnAndFinishesThemAtTheEnd) {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false, open = false;
  std::vector<std::string> done;
  {
    SnapshotWriter writer([&](SnapshotResult r) {
      std::lock_guard<std::mutex> hold(mutex);
      done.push_back(r.path);
    });
    // The first job waits until the test opens the gate; the others queue behind it.
    ASSERT_TRUE(writer.save([&] {
      std::unique_lock<std::mutex> hold(mutex);
      started = true;
      cv.notify_all();
      cv.wait(hold, [&] { return open; });
      return SnapshotResult{"0", std::nullopt, -1};
    }));
    {
      std::unique_lock<std::mutex> hold(mutex);
      ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(10), [&] { return started; }));
    }
    for (size_t n = 1; n <= SnapshotWriter::MAX_WAITING; ++n)
      EXPECT_TRUE(writer.save([n] { return SnapshotResult{std::to_string(n), std::nullopt, -1}; }));
    EXPECT_FALSE(writer.save([] { return SnapshotResult{"refused", std::nullopt, -1}; }));
    {
      std::lock_guard<std::mutex> hold(mutex);
      open = true;
    }
    cv.notify_all();
    // The writer goes here, with eight jobs still waiting.
  }
  std::vector<std::string> expected{"0"};
  for (size_t n = 1; n <= SnapshotWriter::MAX_WAITING; ++n) expected.push_back(std::to_string(n));
  EXPECT_EQ(done, expected);
}

}  // namespace
}  // namespace orvanta::test

// SPDX-License-Identifier: GPL-2.0-or-later
// The activity sink as the capture thread feeds it: its scores reach the file beside the
// chunk each frame went into, four a second, survive a crash's cut, and keep the disk keeper
// away while the file is open.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "activity/activity_recorder.h"
#include "chunk_files/chunk_names.h"
#include "mp4/finalise.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// Frame i of a scene with a box walking across it.
cv::Mat walking_box(int i) {
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  cv::rectangle(frame, cv::Rect((20 * i) % 260, 60, 60, 120), cv::Scalar::all(0), cv::FILLED);
  return frame;
}

// The chunk the recorder would name, as the capture thread reads it.
class ChunkName {
 public:
  void set(std::string path) {
    std::lock_guard<std::mutex> hold(mutex_);
    path_ = std::move(path);
  }
  std::string get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return path_;
  }

 private:
  mutable std::mutex mutex_;
  std::string path_;
};

class ActivityRecorderTest : public ::testing::Test {
 protected:
  // A chunk file the recorder has opened.
  std::string chunk(const char* name) const {
    const std::string path = (dir_.path() / name).string();
    std::ofstream(path) << "video";
    return path;
  }
  // Frames 40 ms apart for `duration`, the clock moving with them.
  void feed(ActivityRecorder& recorder, std::chrono::milliseconds duration) {
    for (auto t = 0ms; t < duration; t += 40ms) {
      recorder.put(Frame{walking_box(frame_++), cv::Mat(), clock_->steady()});
      clock_->advance(40ms);
    }
  }
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch())
        .count();
  }

  test::TempDir dir_;
  std::shared_ptr<test::FakeClock> clock_ = std::make_shared<test::FakeClock>();
  ChunkName name_;
  int frame_ = 0;
};

TEST_F(ActivityRecorderTest, ScoresGoBesideTheChunkEachFrameWentIntoFourASecond) {
  const std::string a = chunk("cam0_20261215_101500.mp4");
  const std::string b = chunk("cam0_20261215_101502.mp4");
  const std::int64_t start = now_ms();
  ActivityRecorder recorder(
      0, [this] { return name_.get(); }, clock_);
  name_.set(a);
  feed(recorder, 2000ms);
  name_.set(b);
  feed(recorder, 1000ms);
  recorder.flush();

  const std::vector<ActivitySample> in_a = read_activity(a);
  ASSERT_EQ(in_a.size(), 8u);
  EXPECT_EQ(read_activity(b).size(), 3u) << "the stretch still open is stored at the end";
  // Stopped, the last stretch is there too, and the file is whole: the header and one line
  // a sample.
  recorder.stop();
  const std::vector<ActivitySample> in_b = read_activity(b);
  ASSERT_EQ(in_b.size(), 4u);
  for (std::size_t i = 0; i < in_a.size(); ++i) {
    EXPECT_EQ(in_a[i].t_ms, start + 250 * static_cast<std::int64_t>(i));
    if (i > 0) {
      EXPECT_GT(in_a[i].score, ACTIVE_SCORE) << i;
    }
  }
  EXPECT_EQ(in_b.front().t_ms, start + 2000);
  for (const ActivitySample& s : in_b) EXPECT_GT(s.score, ACTIVE_SCORE);
  std::ifstream in(activity_file_name(b));
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first + "\n", ACTIVITY_HEADER);
}

// Frames the recorder took for no file (the session's limit), or for a file that could not be
// opened (a failing disk), leave no scores.
TEST_F(ActivityRecorderTest, FramesOfNoChunkLeaveNoScores) {
  ActivityRecorder recorder(
      1, [this] { return name_.get(); }, clock_);
  feed(recorder, 1000ms);
  name_.set((dir_.path() / "cam1_20261215_101501.mp4").string());
  feed(recorder, 1000ms);
  recorder.stop();
  EXPECT_TRUE(dir_.files().empty());
}

// A crash cut the file inside a line; the next recording into it (a repair gives the chunk
// back its name) starts on a line of its own, and both runs read back.
TEST_F(ActivityRecorderTest, AppendsAfterALineACrashCut) {
  const std::string a = chunk("cam2_20261215_101500.mp4");
  {
    std::ofstream out(activity_file_name(a), std::ios::binary);
    out << ACTIVITY_HEADER << "1000 0.5\n1250 0.2";
  }
  const std::int64_t start = now_ms();
  ActivityRecorder recorder(
      2, [&] { return a; }, clock_);
  feed(recorder, 500ms);
  recorder.stop();
  const std::vector<ActivitySample> samples = read_activity(a);
  ASSERT_EQ(samples.size(), 3u) << "the cut line is gone";
  EXPECT_EQ(samples[0], (ActivitySample{1000, 0.5f}));
  EXPECT_EQ(samples[1].t_ms, start);
}

// While the file is open its writer holds its lock: the disk keeper and the repair pass,
// which remove only files they can lock, leave it alone until the session ends.
TEST_F(ActivityRecorderTest, FileBeingWrittenCannotBeRemoved) {
  const std::string a = chunk("cam0_20261215_101500.mp4");
  ActivityRecorder recorder(
      0, [&] { return a; }, clock_);
  feed(recorder, 600ms);
  recorder.flush();
  EXPECT_EQ(remove_unheld_file(activity_file_name(a)), FileRemoval::Busy);
  recorder.stop();
  EXPECT_EQ(remove_unheld_file(activity_file_name(a)), FileRemoval::Removed);
}

// The capture thread puts while the owner flushes and then stops: every stretch is stored
// once, in order, and nothing is scored after the stop.
TEST_F(ActivityRecorderTest, CaptureThreadAndOwnerTogether) {
  const std::string a = chunk("cam0_20261215_101500.mp4");
  auto recorder = std::make_unique<ActivityRecorder>(
      0, [&] { return a; }, clock_);
  std::atomic<bool> done{false};
  std::thread capture([&] {
    for (int i = 0; i < 150; ++i) {
      recorder->put(Frame{walking_box(i), cv::Mat(), clock_->steady()});
      clock_->advance(40ms);
    }
    done = true;
  });
  while (!done) recorder->flush();
  capture.join();
  recorder->stop();
  recorder->put(Frame{walking_box(0), cv::Mat(), clock_->steady()});
  const std::vector<ActivitySample> samples = read_activity(a);
  ASSERT_EQ(samples.size(), 24u);  // 150 frames of 40 ms: 6 s in stretches of 250 ms
  for (std::size_t i = 1; i < samples.size(); ++i)
    EXPECT_EQ(samples[i].t_ms - samples[i - 1].t_ms, ACTIVITY_SAMPLE_MS);
}

}  // namespace
}  // namespace orvanta

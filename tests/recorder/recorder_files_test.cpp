// One recorder's files: their names, when they are finished, what happens around collisions,
// frame size changes, refused frames and writers that cannot be opened.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "recorder_fixture.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

using RecorderFiles = RecorderTest;
using RecorderFailures = RecorderTest;

TEST_F(RecorderFiles, FirstChunkIsNamedAfterTheLocalStartTime) {
  auto rec = make(5, 60, "mp4v", 2);
  EXPECT_EQ(rec->current_file(), "");
  at(0.9);  // still the same second
  rec->start();
  const std::string expected = (fs::path(dir()) / "cam2_20261215_101500.mp4").string();
  EXPECT_EQ(rec->current_file(), expected);
  EXPECT_TRUE(file_names().empty()) << "the file waits for the first frame";
  EXPECT_TRUE(rec->write_frame(numbered_frame(0)));
  EXPECT_EQ(file_names(), std::vector<std::string>{"cam2_20261215_101500.mp4"});
  EXPECT_EQ(rec->error(), "");
}

TEST_F(RecorderFiles, DestroyingTheRecorderFinishesTheFile) {
  auto rec = make(5, 60);
  rec->start();
  for (int i = 0; i < 5; ++i) {
    at(i);
    ASSERT_TRUE(rec->write_frame(numbered_frame(i)));
  }
  rec.reset();  // no stop()
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(recorded_numbers(file(file_names()[0]), kSmall), range(0, 5));
}

TEST_F(RecorderFiles, OnlyBgrFramesOfASessionAreTaken) {
  auto rec = make(5, 60);
  EXPECT_FALSE(rec->write_frame(numbered_frame(0))) << "before start";
  rec->start();
  EXPECT_FALSE(rec->write_frame(cv::Mat()));
  EXPECT_FALSE(rec->write_frame(cv::Mat(kSmall, CV_8UC1, cv::Scalar(9))));
  EXPECT_FALSE(rec->write_frame(cv::Mat(kSmall, CV_8UC4, cv::Scalar(9, 9, 9, 9))));
  EXPECT_TRUE(file_names().empty()) << "a refused frame opens no file";
  EXPECT_TRUE(rec->write_frame(numbered_frame(1)));
  rec->stop();
  EXPECT_FALSE(rec->write_frame(numbered_frame(2))) << "after stop";
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(recorded_numbers(file(file_names()[0]), kSmall), std::vector<int>{1});
}

TEST_F(RecorderFiles, LimitRefusalFinishesTheLastFileAtOnce) {
  auto rec = make(5, 1);
  rec->start();
  for (int i = 0; i <= 6; ++i) {
    at(i * 10.0);
    EXPECT_EQ(rec->write_frame(numbered_frame(i)), i < 6) << "frame at " << i * 10 << " s";
  }
  // The recorder is alive and not stopped, yet the file is complete.
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(recorded_numbers(file(file_names()[0]), kSmall), range(0, 6));
  at(70);
  EXPECT_FALSE(rec->write_frame(numbered_frame(7)));
  rec->stop();
  EXPECT_EQ(file_names().size(), 1u);
}

// A clock that moves on by `per_reading` each time it is read, like time passing while a
// frame is encoded.
class BusyClock final : public Clock {
 public:
  explicit BusyClock(TimePoint start) : now_(start) {}
  TimePoint now() const override {
    const TimePoint t = now_;
    now_ += per_reading;
    return t;
  }
  void set(TimePoint t) { now_ = t; }
  std::chrono::system_clock::duration per_reading{};

 private:
  mutable TimePoint now_;
};

// Chunk length equal to the limit: the frame that is taken just before the limit and, once
// encoded, finds both the chunk's length and the limit reached, ends the session there.
TEST_F(RecorderFiles, FrameThatReachesChunkAndLimitEndsTheSession) {
  auto busy = std::make_shared<BusyClock>(t0);
  CameraRecorder rec(dir(), 0, 1, 1, "mp4v", 20.0, busy);
  rec.start();
  for (int i = 0; i < 6; ++i) {
    busy->set(t0 + std::chrono::seconds(i * 10));
    ASSERT_TRUE(rec.write_frame(numbered_frame(i)));
  }
  busy->set(t0 + std::chrono::milliseconds(59900));
  busy->per_reading = std::chrono::milliseconds(200);
  EXPECT_TRUE(rec.write_frame(numbered_frame(6)));
  busy->per_reading = {};

  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(recorded_numbers(file(file_names()[0]), kSmall), range(0, 7))
      << "the file must be finished by that frame";
  EXPECT_FALSE(rec.write_frame(numbered_frame(7)));
}

TEST_F(RecorderFiles, SessionsBegunWithinOneSecondKeepEveryFile) {
  const std::vector<int> frames_per_session = {2, 3, 4};
  int number = 0;
  for (size_t s = 0; s < frames_per_session.size(); ++s) {
    at(0.3 * s);
    auto rec = make(5, 60);
    rec->start();
    for (int i = 0; i < frames_per_session[s]; ++i)
      ASSERT_TRUE(rec->write_frame(numbered_frame(number++)));
    rec->stop();
  }
  const std::vector<std::string> expected = {
      "cam0_20261215_101500.mp4", "cam0_20261215_101500_1.mp4", "cam0_20261215_101500_2.mp4"};
  ASSERT_EQ(file_names(), expected);
  number = 0;
  for (size_t s = 0; s < expected.size(); ++s) {
    EXPECT_EQ(recorded_numbers(file(expected[s]), kSmall), range(number, frames_per_session[s]));
    number += frames_per_session[s];
  }
}

// A camera that changes its mode: every frame must land in a file of its own size.
TEST_F(RecorderFiles, SizeChangeBeginsANewChunkAtThatFrame) {
  const cv::Size big{320, 240};
  struct Step {
    double at;
    cv::Size size;
  };
  // One-minute chunks; the mode changes at 0.4 s (same second as the first chunk), then at
  // 30 s, and back at 110 s.
  const std::vector<Step> steps = {{0, kSmall},  {0.2, kSmall}, {0.4, big},
                                   {10, big},    {30, kSmall},  {50, kSmall},
                                   {90, kSmall}, {100, kSmall}, {110, big}};
  auto rec = make(1, 60);
  rec->start();
  for (size_t i = 0; i < steps.size(); ++i) {
    at(steps[i].at);
    ASSERT_TRUE(rec->write_frame(numbered_frame(static_cast<int>(i), steps[i].size)));
  }
  rec->stop();

  struct Expected {
    std::string name;
    cv::Size size;
    std::vector<int> numbers;
  };
  // The chunk begun at 30 s by the change lasts until the first frame at or after 90 s.
  const std::vector<Expected> expected = {
      {chunk_at(0), kSmall, {0, 1}},     {"cam0_20261215_101500_1.mp4", big, {2, 3}},
      {chunk_at(30), kSmall, {4, 5, 6}}, {chunk_at(90), kSmall, {7}},
      {chunk_at(110), big, {8}},
  };
  std::vector<std::string> names;
  for (const Expected& e : expected) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(file_names(), names);
  for (const Expected& e : expected) EXPECT_EQ(recorded_numbers(file(e.name), e.size), e.numbers);
}

TEST_F(RecorderFailures, UnknownCodecIsReportedAndRetriedNextChunk) {
  auto rec = make(5, 60, "ZZZZ");
  rec->start();
  for (int i = 0; i < 3; ++i) {
    at(i * 10.0);
    EXPECT_FALSE(rec->write_frame(numbered_frame(i)));
  }
  EXPECT_NE(rec->error().find("cam0_20261215_101500.mp4"), std::string::npos) << rec->error();
  at(300);
  EXPECT_FALSE(rec->write_frame(numbered_frame(3)));  // ends the failed chunk
  at(310);
  EXPECT_FALSE(rec->write_frame(numbered_frame(4)));
  EXPECT_NE(rec->error().find(chunk_at(300)), std::string::npos) << rec->error();
  rec->stop();
  EXPECT_TRUE(file_names().empty()) << "no half-made files";
}

// The folder vanishes under a running recorder (a regular file takes its place), then comes
// back: the failed chunk stays failed, the next one records again.
TEST_F(RecorderFailures, FailedChunkLosesItsFramesAndTheNextChunkRecords) {
  auto rec = make(5, 60);
  fs::remove(dir());
  write_text(dir(), "in the way");
  rec->start();
  EXPECT_FALSE(rec->write_frame(numbered_frame(0)));
  EXPECT_NE(rec->error().find("cam0_20261215_101500.mp4"), std::string::npos) << rec->error();

  fs::remove(dir());
  fs::create_directory(dir());
  at(100);
  EXPECT_FALSE(rec->write_frame(numbered_frame(1))) << "a failed chunk is not retried per frame";
  at(300);
  EXPECT_FALSE(rec->write_frame(numbered_frame(2)));
  at(310);
  EXPECT_TRUE(rec->write_frame(numbered_frame(3)));
  EXPECT_EQ(rec->error(), "");
  at(320);
  EXPECT_TRUE(rec->write_frame(numbered_frame(4)));
  rec->stop();
  ASSERT_EQ(file_names(), std::vector<std::string>{chunk_at(300)});
  EXPECT_EQ(recorded_numbers(file(chunk_at(300)), kSmall), (std::vector<int>{3, 4}));
}

TEST(RecorderConstruction, CreatesTheFolderWithItsParents) {
  TempDir tmp;
  const fs::path deep = tmp.path() / "a" / "b" / "c";
  { CameraRecorder rec(deep.string(), 0); }
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_NO_THROW(CameraRecorder(deep.string(), 1)) << "an existing folder is fine";
}

TEST(RecorderConstruction, FileInTheWayOfTheFolderThrows) {
  for (const char* sub : {"", "sub"}) {
    TempDir tmp;
    write_text(tmp.path() / "x", "in the way");
    EXPECT_THROW(CameraRecorder((tmp.path() / "x" / sub).string(), 0), fs::filesystem_error)
        << "folder x/" << sub;
  }
}

}  // namespace
}  // namespace orvanta::test

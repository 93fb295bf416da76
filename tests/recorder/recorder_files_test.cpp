// SPDX-License-Identifier: GPL-2.0-or-later
// One recorder's files: their names, when they are finished, what happens around collisions,
// frame size changes, refused frames and writers that cannot be opened.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chunk_files/chunk_names.h"
#include "recorder_fixture.h"
#include "review/recording_files.h"
#include "support/failure_words.h"

#ifdef __linux__
#include <sched.h>
#endif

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
  EXPECT_TRUE(put(*rec, numbered_frame(0)));
  EXPECT_EQ(file_names(), std::vector<std::string>{"cam2_20261215_101500.mp4"});
  EXPECT_EQ(words(rec->error()), std::nullopt);
}

// Two cameras recorded together, the second stalled when the session begins: its first frame
// comes 10.468 s later, and its first file is named after that frame. Review lines the files
// up by their start tags: the late file's pts 0 is its first frame's slot, 10.45 s after its
// neighbour's, and it ends with its neighbour's at the chunk's minute.
TEST_F(RecorderFiles, LateCameraNamesItsFirstFileAfterItsFirstFrame) {
  auto on_time = make(1, 60, "mp4v", 0);
  auto late = make(1, 60, "mp4v", 1);
  on_time->start();
  late->start();
  for (int i = 0; i < 10; ++i) {
    at(i);
    ASSERT_TRUE(put(*on_time, numbered_frame(i)));
  }
  at(10.468);
  ASSERT_TRUE(put(*on_time, numbered_frame(10)));
  ASSERT_TRUE(put(*late, numbered_frame(100)));
  EXPECT_EQ(late->current_file(), file(chunk_at(10.468, 1)).string());
  for (int i = 11; i < 60; ++i) {
    at(i);
    ASSERT_TRUE(put(*on_time, numbered_frame(i)));
    ASSERT_TRUE(put(*late, numbered_frame(100 + i)));
  }
  at(60.5);
  on_time->stop();
  late->stop();

  const std::string first = chunk_at(0, 0);
  const std::string late_first = chunk_at(10.468, 1);
  ASSERT_EQ(late_first, "cam1_20261215_101510.mp4");
  const std::vector<std::string> names = file_names();
  EXPECT_NE(std::find(names.begin(), names.end(), first), names.end());
  ASSERT_NE(std::find(names.begin(), names.end(), late_first), names.end())
      << "the late camera's first file is not named after its first frame";
  EXPECT_EQ(std::find(names.begin(), names.end(), chunk_at(0, 1)), names.end())
      << "named after the session's start";

  const RecordingFile a = probe_recording(file(first).string());
  const RecordingFile b = probe_recording(file(late_first).string());
  ASSERT_TRUE(a.exact_start && b.exact_start);
  EXPECT_EQ(b.start_ms - a.start_ms, 10450) << "pts 0 is the first frame's 50 ms slot";
  EXPECT_EQ(a.end_ms(), b.end_ms()) << "the late file ends with its neighbour's";
  // The name and the tag tell the same second, so that a file read by its name alone still
  // lands where it belongs.
  const std::optional<ChunkName> named = parse_chunk_name(late_first);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->start_ms / 1000, b.start_ms / 1000);
  EXPECT_EQ(distinct(recorded_numbers(file(late_first), kSmall)).front(), 100);
}

TEST_F(RecorderFiles, DestroyingTheRecorderFinishesTheFile) {
  auto rec = make(5, 60);
  rec->start();
  for (int i = 0; i < 5; ++i) {
    at(i);
    ASSERT_TRUE(put(*rec, numbered_frame(i)));
  }
  rec.reset();  // no stop()
  ASSERT_EQ(file_names().size(), 1u);
  // One frame a second: each fills its twenty slots, the last one its own.
  const std::vector<int> numbers = recorded_numbers(file(file_names()[0]), kSmall);
  EXPECT_EQ(numbers.size(), 81u);
  EXPECT_EQ(distinct(numbers), range(0, 5));
  expect_plays(file(file_names()[0]), 4.05);
}

// Stopping many cameras at once ends every session first: the file ends at that moment,
// however long its stop() comes after it, and frames after the end are refused.
TEST_F(RecorderFiles, EndedSessionEndsItsFileThenAndThereNotAtTheStop) {
  auto rec = make(5, 60);
  rec->start();
  for (int i = 0; i < 3; ++i) {
    at(i);
    ASSERT_TRUE(put(*rec, numbered_frame(i)));
  }
  at(3);
  rec->end_session();
  at(9);  // the other cameras' encoders took their time
  EXPECT_FALSE(put(*rec, numbered_frame(9)));
  rec->stop();
  ASSERT_EQ(file_names().size(), 1u);
  const std::vector<int> numbers = recorded_numbers(file(file_names()[0]), kSmall);
  EXPECT_EQ(distinct(numbers), range(0, 3));
  expect_plays(file(file_names()[0]), 3.0);
}

TEST_F(RecorderFiles, OnlyFramesInALayoutOfOursDuringASessionAreTaken) {
  auto rec = make(5, 60);
  EXPECT_FALSE(put(*rec, numbered_frame(0))) << "before start";
  rec->start();
  EXPECT_FALSE(put(*rec, cv::Mat()));
  EXPECT_FALSE(put(*rec, cv::Mat(kSmall.height + 1, kSmall.width, CV_8UC1, cv::Scalar(9))))
      << "one channel, but no I420 picture";
  EXPECT_FALSE(put(*rec, cv::Mat(kSmall, CV_8UC4, cv::Scalar(9, 9, 9, 9))));
  EXPECT_TRUE(file_names().empty()) << "a refused frame opens no file";
  EXPECT_TRUE(put(*rec, numbered_frame(1)));
  rec->stop();
  EXPECT_FALSE(put(*rec, numbered_frame(2))) << "after stop";
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(recorded_numbers(file(file_names()[0]), kSmall), std::vector<int>{1});
}

TEST_F(RecorderFiles, LimitRefusalFinishesTheLastFileAtOnce) {
  auto rec = make(5, 1);
  rec->start();
  for (int i = 0; i <= 6; ++i) {
    at(i * 10.0);
    EXPECT_EQ(put(*rec, numbered_frame(i)), i < 6) << "frame at " << i * 10 << " s";
  }
  // The recorder is alive and not stopped, yet the file is complete, and it ends at the limit.
  ASSERT_EQ(file_names().size(), 1u);
  EXPECT_EQ(live_pictures(recorded_numbers(file(file_names()[0]), kSmall)), range(0, 6));
  expect_plays(file(file_names()[0]), 60.0);
  at(70);
  EXPECT_FALSE(put(*rec, numbered_frame(7)));
  rec->stop();
  EXPECT_EQ(file_names().size(), 1u);
}

// The chunk and the session are measured by capture time on the steady clock: a wall clock
// set back or forward changes the names of later files, never their length.
TEST_F(RecorderFiles, WallClockStepsChangeNamesNotLengths) {
  auto rec = make(1, 60);
  rec->start();
  ASSERT_TRUE(put(*rec, numbered_frame(0), steady_at(0)));
  clock->step_wall(std::chrono::hours(-2));
  ASSERT_TRUE(put(*rec, numbered_frame(1), steady_at(30)));
  ASSERT_TRUE(put(*rec, numbered_frame(2), steady_at(60)));  // begins the second chunk
  ASSERT_TRUE(put(*rec, numbered_frame(3), steady_at(61)));
  rec->stop();
  // The second chunk is named after its first frame, a minute after the clock was set back.
  const std::vector<std::string> expected = {chunk_at(-7200 + 60), chunk_at(0)};
  ASSERT_EQ(file_names(), expected);
  EXPECT_EQ(live_pictures(recorded_numbers(file(expected[1]), kSmall)), range(0, 2));
  expect_plays(file(expected[1]), 60.0);
  EXPECT_EQ(distinct(recorded_numbers(file(expected[0]), kSmall)), range(2, 2));
}

TEST_F(RecorderFiles, SessionsBegunWithinOneSecondKeepEveryFile) {
  const std::vector<int> frames_per_session = {2, 3, 4};
  int number = 0;
  for (size_t s = 0; s < frames_per_session.size(); ++s) {
    at(0.3 * s);
    auto rec = make(5, 60);
    rec->start();
    for (int i = 0; i < frames_per_session[s]; ++i) {
      at(0.3 * s + 0.06 * i);  // a slot of its own for every frame
      ASSERT_TRUE(put(*rec, numbered_frame(number++)));
    }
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
    ASSERT_TRUE(put(*rec, numbered_frame(static_cast<int>(i), steps[i].size)));
  }
  rec->stop();

  struct Expected {
    std::string name;
    cv::Size size;
    std::vector<int> numbers;
  };
  // The chunk begun at 30 s by the change ends a minute later; the frame at 90 s begins the
  // next.
  const std::vector<Expected> expected = {
      {chunk_at(0), kSmall, {0, 1}},  {"cam0_20261215_101500_1.mp4", big, {2, 3}},
      {chunk_at(30), kSmall, {4, 5}}, {chunk_at(90), kSmall, {6, 7}},
      {chunk_at(110), big, {8}},
  };
  std::vector<std::string> names;
  for (const Expected& e : expected) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(file_names(), names);
  for (const Expected& e : expected)
    EXPECT_EQ(live_pictures(recorded_numbers(file(e.name), e.size)), e.numbers);
}

TEST_F(RecorderFailures, UnknownCodecIsReportedAndNoFileIsMade) {
  auto rec = make(5, 60, "ZZZZ");
  rec->start();
  for (int i = 0; i < 3; ++i) {
    at(i * 10.0);
    put(*rec, numbered_frame(i));
    EXPECT_EQ(words(rec->error()), "codec ZZZZ not supported");
  }
  rec->stop();
  EXPECT_TRUE(file_names().empty()) << "no half-made files";
}

// The folder vanishes under a running recorder (a regular file takes its place), then comes
// back: frames are refused for a few seconds, then a new file records and the error clears.
TEST_F(RecorderFailures, FailedFileIsRetriedAfterAFewSecondsNotAChunkLater) {
  auto rec = make(5, 60);
  fs::remove(dir());
  write_text(dir(), "in the way");
  rec->start();
  put(*rec, numbered_frame(0));
  EXPECT_TRUE(rec->error());

  fs::remove(dir());
  at(1);
  EXPECT_FALSE(put(*rec, numbered_frame(1))) << "the next try is three seconds after the failure";
  at(2.95);
  EXPECT_FALSE(put(*rec, numbered_frame(2)));
  at(4);
  EXPECT_TRUE(put(*rec, numbered_frame(3))) << "the folder is made again";
  EXPECT_EQ(words(rec->error()), std::nullopt);
  at(4.5);
  EXPECT_TRUE(put(*rec, numbered_frame(4)));
  rec->stop();
  ASSERT_EQ(file_names(), std::vector<std::string>{chunk_at(4)});
  EXPECT_EQ(distinct(recorded_numbers(file(chunk_at(4)), kSmall)), (std::vector<int>{3, 4}));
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

#ifdef __linux__
// The scheduling policy of this process's thread called `name` (field 41 of its stat file),
// once it has that name.
std::optional<int> policy_of_thread(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // field 3 onwards
    std::string field;
    for (int number = 3; number <= 41; ++number) fields >> field;
    return fields ? std::optional<int>(std::stoi(field)) : std::nullopt;
  }
  return std::nullopt;
}

// Encoding is batch work: a full share of the processor, but no cutting in on the window.
TEST_F(RecorderFiles, EncoderThreadRunsAsBatchWork) {
  auto rec = make(5, 60, "mp4v", 3);
  rec->start();
  at(0);
  put(*rec, numbered_frame(0));
  // The thread names itself, then asks to be batch work: wait for both.
  std::optional<int> policy;
  for (int i = 0; i < 500 && policy != SCHED_BATCH; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    policy = policy_of_thread("cam3-encode");
  }
  ASSERT_TRUE(policy.has_value()) << "no thread named cam3-encode";
  EXPECT_EQ(*policy, SCHED_BATCH);
  rec->stop();
}
#endif

}  // namespace
}  // namespace orvanta::test

// SPDX-License-Identifier: GPL-2.0-or-later
// The timing kept beside each chunk, against the video it describes: a line for every slot
// the file plays, the frame each slot shows with the moment and number the camera gave it,
// and only the camera's own drops counted, not the frames a faster camera has passed over.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "chunk_files/chunk_names.h"
#include "chunk_files/timing_file.h"
#include "recorder_fixture.h"

namespace orvanta::test {
namespace {

struct TimingCase {
  const char* name;
  double camera_fps;
  int frames;
  std::int64_t gap_after;  // the camera drops frames after this one (-1: never)
  int gap;                 // how many
  double pause_at;         // seconds: a stall of the camera from here (0: none)
  double pause_for;
};

class RecorderTiming : public RecorderTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(RecorderTiming, HasALineForEverySlotWithTheFrameItShows) {
  const TimingCase& c = GetParam();
  auto rec = make(1, 60);
  rec->start();
  std::map<int, FrameTiming> sent;  // by frame number
  std::int64_t sequence = 100;
  std::uint64_t dropped = 3;  // before the recording began: not the file's
  double t = 0.01;
  for (int n = 0; n < c.frames; ++n) {
    if (c.pause_at > 0 && t >= c.pause_at && t < c.pause_at + 1.0 / c.camera_fps) {
      t += c.pause_for;
      const auto lost = static_cast<std::int64_t>(c.pause_for * c.camera_fps);
      sequence += lost;
      dropped += static_cast<std::uint64_t>(lost);
    }
    at(t);
    FrameTiming timing;
    timing.sequence = sequence;
    timing.taken_at = steady_at(t - 0.004);  // the driver's stamp, a little before the read
    timing.taken_wall = clock->wall_time_of(timing.taken_at);
    timing.dropped = dropped;
    sent[n] = timing;
    EXPECT_TRUE(rec->write_frame(numbered_frame(n), steady_at(t), timing));
    rec->flush();
    ++sequence;
    if (n == c.gap_after) {
      sequence += c.gap;
      dropped += static_cast<std::uint64_t>(c.gap);
    }
    t += 1.0 / c.camera_fps;
  }
  const std::uint64_t expected_drops = dropped - 3;
  EXPECT_EQ(rec->camera_drops().session, expected_drops);
  EXPECT_EQ(rec->camera_drops().chunk, expected_drops);
  const std::string video = rec->current_file();
  rec->stop();

  const std::vector<int> numbers = recorded_numbers(video, kSmall);
  const TimingTable table = read_timing(video);
  ASSERT_TRUE(table.valid);
  EXPECT_EQ(table.fps, 20);
  ASSERT_EQ(table.lines.size(), numbers.size());
  int shown = -1;  // the frame a slot shows, under its "No signal" mark too
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    const TimingSlot& line = table.lines[i];
    EXPECT_EQ(line.slot, static_cast<std::int64_t>(i));
    if (numbers[i] != kNoSignal) shown = numbers[i];
    EXPECT_EQ(line.repeat, i > 0 && (numbers[i] == kNoSignal || numbers[i] == numbers[i - 1]));
    ASSERT_TRUE(sent.count(shown)) << shown;
    const FrameTiming& frame = sent[shown];
    EXPECT_EQ(line.sequence, frame.sequence);
    EXPECT_EQ(line.monotonic_us, std::chrono::duration_cast<std::chrono::microseconds>(
                                     frame.taken_at.time_since_epoch())
                                     .count());
    EXPECT_EQ(line.wall_us, std::chrono::duration_cast<std::chrono::microseconds>(
                                frame.taken_wall.time_since_epoch())
                                .count());
    EXPECT_EQ(line.dropped, frame.dropped - 3);
  }
  EXPECT_EQ(table.dropped, expected_drops);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderTiming,
    ::testing::Values(TimingCase{"AtTheFilesRate", 20, 40, -1, 0, 0, 0},
                      TimingCase{"ADropOfTwo", 20, 40, 20, 2, 0, 0},
                      // One frame in three is passed over: no drop of the camera's.
                      TimingCase{"FasterCamera", 30, 60, -1, 0, 0, 0},
                      // Two seconds without a frame: its slots repeat the last one, and
                      // the frames the sensor lost meanwhile are counted.
                      TimingCase{"StallOfTwoSeconds", 20, 40, -1, 0, 1.0, 2.0}),
    [](const ::testing::TestParamInfo<TimingCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace orvanta::test
